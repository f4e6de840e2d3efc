#pragma once
// An append-only file of records, one a line behind its CRC-32, that a program killed at any moment
// (kill -9, a reboot) leaves readable up to the record it was writing: each record goes to the file
// in one write as it comes, and the file is synced to the disk within an interval of each record and
// at most once per interval, so that a reboot loses at most the records of that last interval, also
// when no record follows them for a long time (a slow training).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvorn::tool {

// What a journal holds.
struct JournalContents {
    bool Exists = false;                // there was a file
    std::vector<std::string> Records;   // every whole record, in order
    std::uint64_t Length = 0;           // the bytes of those records; past them a cut last one, if any
    bool CutLast = false;               // a last record was dropped: cut by a kill, or unreadable
};

// Reads the journal at `path`; a missing file is an empty journal. A record that fails its checksum
// with others after it means the file was changed: nothing then, with `error` set ("PATH, line N:
// the record was changed"). The last record may fail: it is dropped (CutLast).
std::optional<JournalContents> ReadJournal(const std::string& path, std::string& error);

class JournalFile {
public:
    // Opens the journal at `path` to append after its first `keep` bytes (what ReadJournal read
    // whole), cutting off the rest; creates it when missing. The file stays locked while it is open.
    // Null with `error` set ("cannot write PATH: reason"), also when another process has it open.
    static std::unique_ptr<JournalFile> Open(const std::string& path, std::uint64_t keep, std::string& error,
                                             std::chrono::milliseconds syncInterval = std::chrono::seconds(1));
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Appends one record (no line feed in it); any thread may call. False once a write has failed:
    // the records after it are dropped, and Error says why.
    bool Append(std::string_view record);
    // Syncs what was appended to the disk.
    bool Sync();
    // How many times the file was synced so far (what a test can wait on).
    std::uint64_t Syncs() const;
    // The first failure ("cannot write PATH: reason"), empty while none.
    std::string Error() const;
    const std::string& Path() const { return Path_; }

private:
    JournalFile(std::string path, int descriptor, std::chrono::milliseconds interval);
    bool Failed(int code);
    bool SyncLocked();
    // Syncs the records that an Append left unsynced once their interval is up.
    void SyncPending();

    std::string Path_;
    int Descriptor_ = -1;
    std::chrono::milliseconds Interval_;
    mutable std::mutex Mutex_;  // guards everything below and the writes
    std::chrono::steady_clock::time_point LastSync_{};
    std::string Line_;
    int Error_ = 0;
    bool Pending_ = false;  // records appended since the last sync
    bool Closing_ = false;
    std::uint64_t Syncs_ = 0;
    std::condition_variable Wake_;
    std::thread Syncer_;  // last: it starts once everything above is set
};

}  // namespace kelvorn::tool
