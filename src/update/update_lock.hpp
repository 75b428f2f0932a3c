#pragma once

// The update, below both tools' front ends: the lock that makes runs on
// one update file take turns.

#include "common/unique_fd.hpp"

namespace veltrim {

// Makes the runs that write one update file take turns: an exclusive
// flock(2) on the directory that holds the file, held for as long as the
// object lives and released by the kernel however the process ends.
//
// The directory, not a file of its own: /tmp is world-writable, so a lock
// file there could be planted by anyone (a link, a FIFO, a file that only
// its owner may open) or left behind for good; the directory is the one
// thing at that path that no other user can replace.  Anyone may still open
// it and hold the lock, which makes the run wait: it says so in the log
// first ("Waiting for the lock on <directory>"), so a run held up that way
// can be found.  Where the lock cannot be had at all (the directory cannot
// be opened, the file system takes no locks) the run goes on without it, as
// runs did before there was a lock.
class UpdateLock {
public:
    explicit UpdateLock(const char* target_path);
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    ~UpdateLock() = default;

    [[nodiscard]] bool is_held() const { return held_; }

private:
    UniqueFd directory_;
    bool held_ = false;
};

}  // namespace veltrim
