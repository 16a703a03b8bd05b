// CFileLock excludes every other holder, in this process or another.
#include "platform/FileLock.h"

#include "TempDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using FileLock = TempDirectoryTest;

// Whether another open of the lock file could take the lock right now.
bool CouldLockNow(const std::string& path) {
    // A flock lock belongs to one open of the file, so this new open competes even with a holder
    // in the same process. Without O_CREAT a lock file that does not exist gives false.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // LOCK_NB answers at once; without it the probe would wait for the holder.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing the descriptor also drops a lock the probe has just taken.
    close(fd);
    return locked;
}

TEST_F(FileLock, HoldsTheLockUntilReleased) {
    const std::string path = PathOf(".lock");
    CFileLock lock;
    ASSERT_TRUE(lock.Acquire(path));
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_FALSE(CouldLockNow(path)) << "another open, as another thread would make";
    EXPECT_FALSE(lock.Acquire(path)) << "a held lock is not taken twice";
    lock.Release();
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_TRUE(CouldLockNow(path));
}

TEST_F(FileLock, IsReleasedWhenTheObjectGoes) {
    const std::string path = PathOf(".lock");
    {
        CFileLock lock;
        ASSERT_TRUE(lock.Acquire(path));
    }
    EXPECT_TRUE(CouldLockNow(path));
}

TEST_F(FileLock, ExcludesAnotherProcessAndDiesWithItsHolder) {
    const std::string path = PathOf(".lock");
    // The pipe tells the parent when the child has tried the lock; without it the parent could
    // probe too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CFileLock lock;
        const char held = lock.Acquire(path) ? 'y' : 'n';
        (void)!write(ready[1], &held, 1);
        pause(); // holds the lock until killed
        // Leaves without running the destructors and exit handlers inherited from the parent.
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    EXPECT_FALSE(CouldLockNow(path));
    kill(child, SIGKILL);
    // The kill only sends the signal. Waiting for the child's end ensures its descriptors are
    // closed, and the lock with them, before the next Acquire.
    waitpid(child, nullptr, 0);
    CFileLock lock;
    EXPECT_TRUE(lock.Acquire(path)) << "a dead holder's lock is gone";
    close(ready[0]);
    close(ready[1]);
}

// The lock file's name is the program's: a link or a FIFO in its place is refused at once, and
// the link's target is neither made nor changed.
TEST_F(FileLock, RefusesALinkOrAFifoInPlaceOfTheLockFile) {
    Write("target", "someone else's file");
    ASSERT_EQ(symlink(PathOf("target").c_str(), PathOf("link.lock").c_str()), 0);
    ASSERT_EQ(symlink(PathOf("gone").c_str(), PathOf("dangling.lock").c_str()), 0);
    ASSERT_EQ(mkfifo(PathOf("fifo.lock").c_str(), 0600), 0);
    for (const char* name : {"link.lock", "dangling.lock", "fifo.lock"}) {
        CFileLock lock;
        EXPECT_FALSE(lock.Acquire(PathOf(name))) << name;
        EXPECT_FALSE(lock.IsHeld()) << name;
    }
    EXPECT_EQ(Read("target"), "someone else's file");
    EXPECT_FALSE(std::filesystem::exists(PathOf("gone")));
}

TEST_F(FileLock, FailsWhereTheLockFileCannotBeMade) {
    CFileLock lock;
    EXPECT_FALSE(lock.Acquire(PathOf("missing/.lock")));
    EXPECT_FALSE(lock.IsHeld());
}

} // namespace
