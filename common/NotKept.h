#pragma once
// A write of received or recorded data that failed or fell short: what was lost, where, and why.
// The window, the command line and the fleet report each as it happens, and tell apart a run
// whose data all reached the disk from one that lost some.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <tuple>

enum class NotKeptKind { Log, Picture, Spool, Export };

struct NotKept {
    NotKeptKind what = NotKeptKind::Log;
    std::string path;
    int error = 0;            // errno; 0 when the write fell short without one
    std::uint64_t bytes = 0;  // Log: received bytes that did not reach it
};

inline std::string NotKeptReason(int error) {
    // A short write with no errno is what a full disk gives when part of the bytes fit.
    return error != 0 ? std::generic_category().message(error) : std::string("short write");
}

inline std::string NotKeptMessage(const NotKept& failure) {
    std::string where = failure.path + ": " + NotKeptReason(failure.error);
    switch (failure.what) {
    case NotKeptKind::Log:
        return "Received bytes not kept: cannot write " + where +
               "; messages are still shown, but the log lacks them.";
    case NotKeptKind::Picture:
        return "Picture not kept: cannot write " + where + "; the file was removed.";
    case NotKeptKind::Spool:
        return "Message bytes not kept: cannot write " + where +
               "; the history lists the message without its bytes.";
    case NotKeptKind::Export:
        return "Export not kept: cannot write " + where + "; the file was removed.";
    }
    return where;
}

// What one run could not keep. Each failure counts; only the first of a kind, place and reason
// is to be reported, since a full disk fails every later write the same way (pictures count as
// one place per folder). Thread-safe.
class CNotKeptTally {
public:
    // True when this failure is the first of its kind, place and reason.
    bool Add(const NotKept& failure) {
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (failure.what) {
        case NotKeptKind::Log: m_logBytes += failure.bytes; break;
        case NotKeptKind::Picture: ++m_pictures; break;
        default: ++m_others; break;
        }
        std::string place = failure.path;
        if (failure.what == NotKeptKind::Picture) place = place.substr(0, place.find_last_of('/'));
        return m_said.emplace(failure.what, std::move(place), failure.error).second;
    }
    bool Any() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_said.empty();
    }
    std::uint64_t LogBytes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_logBytes;
    }
    long Pictures() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures;
    }
    // Spool writes and exports.
    long Others() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_others;
    }

private:
    mutable std::mutex m_mutex;
    std::set<std::tuple<NotKeptKind, std::string, int>> m_said;
    std::uint64_t m_logBytes = 0;
    long m_pictures = 0;
    long m_others = 0;
};
