#pragma once
// Reads back the picture files a smart event left under <base>/pic.
#include <map>
#include <string>

// Key "<dir below pic>/<src|target>#<number - base of its kind>" (dir empty for pic itself),
// value the file's bytes. Files that do not look like picture files come as "?<relative path>".
// Also fills stamps (the distinct time stamps seen) when given.
std::map<std::string, std::string> ReadPictures(const std::string& baseDir, int sourceBase,
                                                int targetBase, std::string* stamps = nullptr);

// Random bytes that stand for a picture; seed keeps them apart.
std::string FakePicture(unsigned seed, std::size_t size);

// "<?xml ...?><config>" + inner + "</config>"
std::string EventDoc(const std::string& inner);
