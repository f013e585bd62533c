#include <gtest/gtest.h>

#include <map>
#include <string>

#include "EventFiles.h"
#include "devicesim/SmartEventBuilder.h"
#include "events/SmartEvent.h"
#include "tests/TestDir.h"

// Alone in its process: the first pictures of a run carry the number 1 in both counters, and the
// next event of the same second goes on from there.
TEST(PictureNumbers, StartAtOneAndGoOn) {
    TestDir dir;
    CSmartEventSaver saver(dir.path());
    saver.clock = [] { return std::time_t{1714979289}; };
    const std::string src = FakePicture(1, 500), t1 = FakePicture(2, 400), t2 = FakePicture(3, 300),
                      t3 = FakePicture(4, 200);
    devsim::SmartEventSpec ev;
    ev.smartType = "Face";
    ev.sourcePicture = src;
    ev.targets = {{t1}, {t2}, {t3}};
    ev.countText = "2";  // two attempts for three items
    const std::string first = devsim::BuildSmartEventBody(ev);
    saver.SaveSmartEventPictures(first.data(), first.size());
    const std::map<std::string, std::string> afterFirst = {
        {"Face/src#1", src}, {"Face/target#1", t1}, {"Face/target#2", t2}};
    ASSERT_EQ(ReadPictures(dir.path(), 0, 0), afterFirst);

    ev.countText = "3";
    const std::string second = devsim::BuildSmartEventBody(ev);
    saver.SaveSmartEventPictures(second.data(), second.size());
    std::map<std::string, std::string> afterSecond = afterFirst;
    afterSecond.insert(
        {{"Face/src#2", src}, {"Face/target#3", t1}, {"Face/target#4", t2}, {"Face/target#5", t3}});
    EXPECT_EQ(ReadPictures(dir.path(), 0, 0), afterSecond);
    EXPECT_EQ(NextSourcePictureNumber(), 3);
    EXPECT_EQ(NextTargetPictureNumber(), 6);
}
