/*
 * Runs a forked child that opens a user file for itself and carries out locks, reads, writes and
 * file replacement on it one command at a time. A CommandedBoard method passes its arguments to
 * Ask, which sends a Command down one pipe and blocks until Serve, in the child, sends a Reply up
 * the other. Start must succeed before a command is given. The free functions at the end need no
 * child: they build user records and file images, including what a pack leaves.
 */
#include "support/commanded_board.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <random>

#include "support/board_run.h"
#include "support/numbered_users.h"

namespace {

// Sent as raw bytes, padding included; both ends are the same program after a fork, so the layouts
// agree.
struct Command {
    char op = 0;
    int64_t offset = 0, length = 0;
    uint32_t size = 0;  // bytes of payload that follow
};

struct Reply {
    int32_t ok = 0;
    int64_t stampNs = 0;
    uint32_t size = 0;
};

// Record locks do not conflict within one process, which is why the locks are taken in a child.
// End of file on the command pipe ends it, through _exit so that the test process's exit handlers
// and buffered output are not run twice.
[[noreturn]] void Serve(const std::string& path, LockKind kind, int in, int out) {
    const int set = kind == LockKind::OpenFileDescription ? F_OFD_SETLK : F_SETLK;
    const int wait = kind == LockKind::OpenFileDescription ? F_OFD_SETLKW : F_SETLKW;
    int fd = ::open(path.c_str(), O_RDWR);
    for (;;) {
        Command command;
        if (!ReadAll(in, &command, sizeof command)) ::_exit(0);
        std::string payload(command.size, '\0');
        if (command.size > 0 && !ReadAll(in, payload.data(), command.size)) ::_exit(0);
        Reply reply;
        std::string data;
        switch (command.op) {
            // Waits until the range is granted, so the caller hangs in Ask if it holds a
            // conflicting lock itself.
            case 'L': {
                struct flock lock = LockRange(F_WRLCK, command.offset, command.length);
                int result;
                while ((result = ::fcntl(fd, wait, &lock)) != 0 && errno == EINTR) {
                }
                reply.ok = result == 0;
                break;
            }
            case 'U': {
                struct flock lock = LockRange(F_UNLCK, command.offset, command.length);
                // Taken before the release, so a lock that another process gains through it comes
                // after the stamp.
                reply.stampNs = MonotonicNs();
                reply.ok = ::fcntl(fd, set, &lock) == 0;
                break;
            }
            case 'R':
                data.resize(static_cast<size_t>(command.length));
                reply.ok = ::pread(fd, data.data(), data.size(), command.offset) ==
                           static_cast<ssize_t>(data.size());
                // A short read counts as failure and sends no bytes.
                if (!reply.ok) data.clear();
                break;
            case 'W':
                reply.ok = ::pwrite(fd, payload.data(), payload.size(), command.offset) ==
                           static_cast<ssize_t>(payload.size());
                // Taken after the write: by this time the bytes are in the file.
                reply.stampNs = MonotonicNs();
                break;
            // Closing gives up the locks held. After a 'P' the old descriptor still refers to the
            // unlinked file; only this reaches the new one.
            case 'O':
                ::close(fd);
                fd = ::open(path.c_str(), O_RDWR);
                reply.ok = fd >= 0;
                break;
            case 'P': {
                reply.ok = ::unlink(path.c_str()) == 0;
                reply.stampNs = MonotonicNs();
                // Answered before the gap, so that the caller can act while the path does not
                // exist.
                WriteAll(out, &reply, sizeof reply);
                // length carries milliseconds here: 1500 gives 1 s and 500000000 ns.
                timespec gap = {command.length / 1000, (command.length % 1000) * 1000000L};
                while (::nanosleep(&gap, &gap) != 0 && errno == EINTR) {
                }
                ::rename(payload.c_str(), path.c_str());
                // The reply has gone out already; a second would be taken for the next command's.
                continue;
            }
        }
        reply.size = static_cast<uint32_t>(data.size());
        if (!WriteAll(out, &reply, sizeof reply) || !WriteAll(out, data.data(), data.size()))
            ::_exit(0);
    }
}

}  // namespace

bool CommandedBoard::Start(const std::string& path, LockKind kind) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0) return false;
    if (::pipe2(up, O_CLOEXEC) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return false;
    }
    pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(down[1]);
        ::close(up[0]);
        Serve(path, kind, down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    // Stored before the fork is checked, since Stop works on these members.
    toChild = down[1];
    fromChild = up[0];
    if (pid < 0) {
        Stop();
        return false;
    }
    // Reading one byte shows that the child runs and has opened the file; an empty file fails too.
    std::string probe;
    return Read(0, 1, probe);
}

namespace {
// False both when a pipe breaks and when the child reports failure. After a break before the
// reply, its stamp stays 0.
bool Ask(const CommandedBoard& board, char op, int64_t offset, int64_t length,
         const std::string& payload, Reply& reply, std::string* data) {
    Command command;
    command.op = op;
    command.offset = offset;
    command.length = length;
    command.size = static_cast<uint32_t>(payload.size());
    if (!WriteAll(board.toChild, &command, sizeof command) ||
        !WriteAll(board.toChild, payload.data(), payload.size()) ||
        !ReadAll(board.fromChild, &reply, sizeof reply))
        return false;
    std::string got(reply.size, '\0');
    // Read even when the caller wants no data, or the bytes left over would be taken for the next
    // reply.
    if (reply.size > 0 && !ReadAll(board.fromChild, got.data(), reply.size)) return false;
    if (data != nullptr) *data = got;
    return reply.ok != 0;
}
}  // namespace

bool CommandedBoard::Lock(int64_t offset, int64_t length) {
    Reply reply;
    return Ask(*this, 'L', offset, length, "", reply, nullptr);
}

bool CommandedBoard::Unlock(int64_t offset, int64_t length, int64_t* stampNs) {
    Reply reply;
    const bool ok = Ask(*this, 'U', offset, length, "", reply, nullptr);
    if (stampNs != nullptr) *stampNs = reply.stampNs;
    return ok;
}

bool CommandedBoard::Read(int64_t offset, int64_t length, std::string& bytes) {
    Reply reply;
    return Ask(*this, 'R', offset, length, "", reply, &bytes);
}

bool CommandedBoard::Write(int64_t offset, const std::string& bytes, int64_t* stampNs) {
    Reply reply;
    const bool ok = Ask(*this, 'W', offset, 0, bytes, reply, nullptr);
    if (stampNs != nullptr) *stampNs = reply.stampNs;
    return ok;
}

bool CommandedBoard::DeleteThenRename(const std::string& packedPath, int gapMs) {
    Reply reply;
    return Ask(*this, 'P', 0, gapMs, packedPath, reply, nullptr);
}

bool CommandedBoard::Reopen() {
    Reply reply;
    return Ask(*this, 'O', 0, 0, "", reply, nullptr);
}

void CommandedBoard::Stop() {
    EndChild(toChild, pid, fromChild);
}

// Keeps the name and user number and fills all other bytes, slots included; the same seed gives
// the same records.
std::vector<UserRecord> RandomisedUsers(int count, unsigned seed) {
    std::vector<UserRecord> users = NumberedUsers(count);
    std::mt19937 random(seed);
    for (UserRecord& user : users) {
        // The name's length byte plus its characters: "USER 12" has length 7, so filling starts at
        // byte 8.
        const int nameEnd = 1 + user.bytes[kUserNameOffset];
        for (int at = nameEnd; at < kUserRecordSize; ++at) {
            if (at == kUserNumberOffset || at == kUserNumberOffset + 1) continue;
            user.bytes[at] = static_cast<uint8_t>(random());
        }
    }
    return users;
}

std::string RecordOf(const std::vector<uint8_t>& image, int n) {
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(n) * kUserRecordSize;
    return std::string(begin, begin + kUserRecordSize);
}

std::vector<uint8_t> WithSlot(std::vector<uint8_t> image, int n, int slot, uint8_t value) {
    image[SlotOffset(n, slot)] = value;
    return image;
}

// A deleted record has an empty name and user number 0; its other bytes stay.
std::vector<UserRecord> WithDeletedRecords(std::vector<UserRecord> users,
                                           std::initializer_list<int> deleted) {
    for (const int n : deleted) {
        UserRecord& user = users[static_cast<size_t>(n)];
        user.bytes[kUserNameOffset] = 0;
        user.bytes[kUserNumberOffset] = 0;
        user.bytes[kUserNumberOffset + 1] = 0;
    }
    return users;
}

// Needs at least record 0, which is copied unchecked; a partial record at the end is dropped.
std::vector<uint8_t> RenumberingPack(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> packed(image.begin(), image.begin() + kUserRecordSize);  // record 0
    const size_t records = image.size() / kUserRecordSize;
    for (size_t n = 1; n < records; ++n) {
        UserRecord user = RecordAt(image, static_cast<int>(n));
        const int16_t number = UserNumber(user);
        if (number == 0) continue;  // deleted: what the pack drops
        // The record's new index, the count kept so far. With record 2 of 0 to 4 deleted, record 3
        // lands at 2 and its number 3 becomes 2.
        const auto at = static_cast<int16_t>(packed.size() / kUserRecordSize);
        if (number == static_cast<int16_t>(n)) {  // a locked-out user keeps his number
            // Low byte first.
            user.bytes[kUserNumberOffset] = static_cast<uint8_t>(at & 0xFF);
            user.bytes[kUserNumberOffset + 1] = static_cast<uint8_t>((at >> 8) & 0xFF);
        }
        packed.insert(packed.end(), user.bytes, user.bytes + kUserRecordSize);
    }
    return packed;
}
