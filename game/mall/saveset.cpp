/*
 * Replaces a set of files through synced temporaries and a marker, and finishes or drops a set
 * that was cut short. ReplaceFiles repairs what is left at the same paths, then drives one
 * SetWriter up to the synced marker and a second one through the renames. Nothing is kept in
 * memory between calls: repair and reading judge a set by which marker and temporaries exist on
 * disk. The marker takes its name from the last path, so writer, repair and readers must agree on
 * which file comes last. The last path's folder is the one synced, so a set's files belong in one
 * folder.
 */
#include "game/mall/saveset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "game/mall/mapfile.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarkerEnding = ".commit";
constexpr const char* kTemporaryEnding = ".part";

// "a/b.kxs" gives "a", "/b.kxs" gives "/", and a bare "b.kxs" gives "." so that the result can be
// opened as a folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// lstat does not follow links, so a dangling link counts as present. Any lstat failure counts as
// absent.
bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool EndsWith(const std::string& text, const std::string& ending) {
    // The size test comes first because the subtraction below would wrap for a text shorter than
    // the ending.
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Syncing a file does not by itself put its name on disk; the folder's sync does that for names
// created, renamed or removed in it.
bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when fsync failed.
    return ::close(fd) == 0 && ok;
}

// One set's write: asks the hook before each step and keeps the reason of
// the first failure.
class SetWriter {
public:
    SetWriter(const SaveFaultHook* hook, std::string* error) : hook(hook), error(error) {}

    // kNone to go on; kFail when the step is to fail; kCrash to stop.
    SaveFault Ask(SaveStep step, const std::string& path) {
        // A crash sticks: later steps get kCrash without the hook being asked again.
        if (crashed) return SaveFault::kCrash;
        // A null pointer and an empty function both mean no faults; calling an empty std::function
        // would throw.
        const SaveFault fault = hook && *hook ? (*hook)(step, path) : SaveFault::kNone;
        if (fault == SaveFault::kCrash) {
            crashed = true;
            Fail("crashed");
        }
        return fault;
    }
    // Returns false so that a step can fail in one statement. A reason is stored only into an
    // empty string, which is why ReplaceFiles clears the caller's string first.
    bool Fail(const std::string& reason) {
        if (error && error->empty()) *error = reason;
        return false;
    }
    bool FailErrno(const std::string& what, int code) {
        return Fail(what + ": " + std::strerror(code));
    }

    bool WriteTemporary(const std::string& path, const std::string& bytes) {
        const std::string temporary = TemporaryPath(path);
        // A crash does not return here: the write goes on with half the bytes, so 5 bytes leave 2.
        // A failure returns before the temporary is opened.
        const SaveFault writeFault = Ask(SaveStep::kWriteTemporary, path);
        if (writeFault == SaveFault::kFail) return FailErrno("cannot write " + NameOf(path), EIO);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return FailErrno("cannot write " + NameOf(path), errno);
        // A crash part way through the bytes leaves a torn temporary.
        const size_t count = writeFault == SaveFault::kCrash ? bytes.size() / 2 : bytes.size();
        size_t done = 0;
        int code = 0;
        // write may take fewer bytes than asked, so the loop goes on from done. An interrupted
        // call is retried, and a result of 0 is reported as a full disk, since retrying it could
        // loop forever.
        while (done < count) {
            const ssize_t n = ::write(fd, bytes.data() + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                code = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (crashed) {
            ::close(fd);
            return false;
        }
        if (code != 0) {
            ::close(fd);
            return FailErrno("cannot write " + NameOf(path), code);
        }
        const SaveFault syncFault = Ask(SaveStep::kSyncTemporary, path);
        if (syncFault != SaveFault::kNone) {
            ::close(fd);
            return syncFault == SaveFault::kFail ? FailErrno("cannot write " + NameOf(path), EIO)
                                                 : false;
        }
        if (::fsync(fd) != 0) code = errno;
        // close can report a late write error too, but the code from fsync is kept if there is
        // one.
        if (::close(fd) != 0 && code == 0) code = errno;
        if (code != 0) return FailErrno("cannot write " + NameOf(path), code);
        return true;
    }

    bool Sync(const std::string& folder) {
        const SaveFault fault = Ask(SaveStep::kSyncFolder, folder);
        if (fault == SaveFault::kCrash) return false;
        if (fault == SaveFault::kFail) return FailErrno("cannot sync the folder", EIO);
        if (!SyncFolder(folder)) return FailErrno("cannot sync the folder", errno);
        return true;
    }

    bool MakeMarker(const std::string& marker) {
        const SaveFault fault = Ask(SaveStep::kCommit, marker);
        if (fault == SaveFault::kCrash) return false;
        if (fault == SaveFault::kFail) return FailErrno("cannot mark the new files complete", EIO);
        // The marker stays empty because its existence is the whole message. The folder sync that
        // ReplaceFiles runs next puts its name on disk.
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return FailErrno("cannot mark the new files complete", errno);
        ::close(fd);
        return true;
    }

    bool Rename(const std::string& path) {
        const SaveFault fault = Ask(SaveStep::kRename, path);
        if (fault == SaveFault::kCrash) return false;
        if (fault == SaveFault::kFail) return FailErrno("cannot replace " + NameOf(path), EIO);
        // The temporary lies beside its file, and rename swaps the name in one step, so a reader
        // finds the old file or the new one.
        if (::rename(TemporaryPath(path).c_str(), path.c_str()) != 0)
            return FailErrno("cannot replace " + NameOf(path), errno);
        return true;
    }

    bool RemoveMarker(const std::string& marker) {
        const SaveFault fault = Ask(SaveStep::kRemoveMarker, marker);
        if (fault == SaveFault::kCrash) return false;
        if (fault == SaveFault::kFail) return FailErrno("cannot remove the marker", EIO);
        if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
            return FailErrno("cannot remove the marker", errno);
        return true;
    }

    const SaveFaultHook* hook;
    std::string* error;
    bool crashed = false;
};

void DropTemporaries(const std::vector<std::string>& paths) {
    // unlink, not remove: a folder in a temporary's place stays (and fails
    // the write that needs the name).
    for (const std::string& path : paths) ::unlink(TemporaryPath(path).c_str());
}

// The set name of a saved game's temporary, or empty for other files.
std::string SavedGameOfTemporary(const std::string& path) {
    for (const char* ending : {".kxs.part", ".dat.part", " grab.bmp.part"}) {
        if (EndsWith(path, ending))
            return path.substr(0, path.size() - std::strlen(ending)) + ".kxs";
    }
    return {};
}

} // namespace

const char* SaveStepName(SaveStep step) {
    switch (step) {
    case SaveStep::kWriteTemporary:
        return "write";
    case SaveStep::kSyncTemporary:
        return "sync";
    case SaveStep::kSyncFolder:
        return "sync folder";
    case SaveStep::kCommit:
        return "commit";
    case SaveStep::kRename:
        return "rename";
    case SaveStep::kRemoveMarker:
        return "remove marker";
    }
    return "?";
}

std::string SetMarkerPath(const std::string& lastPath) { return lastPath + kMarkerEnding; }

std::string TemporaryPath(const std::string& path) { return path + kTemporaryEnding; }

bool ReplaceFiles(const std::vector<std::pair<std::string, std::string>>& files, std::string* error,
                  const SaveFaultHook* hook) {
    if (error) error->clear();
    if (files.empty()) return true;
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.first);
    const std::string marker = SetMarkerPath(paths.back());
    const std::string folder = FolderOf(paths.back());
    // What an earlier write left at these names goes first, so that no old
    // temporary can join the new set.
    std::string earlier;
    if (!RepairFileSet(paths, &earlier)) {
        if (error) *error = "an earlier save could not be finished: " + earlier;
        return false;
    }
    SetWriter writer(hook, error);
    bool ok = true;
    for (const auto& [path, bytes] : files) {
        // The first failure ends the loop; temporaries already written are dropped further down,
        // unless the failure was a crash.
        ok = writer.WriteTemporary(path, bytes);
        if (!ok) break;
    }
    // The temporaries' names must be on disk before the marker is made. Otherwise a power cut
    // could keep the marker but lose a temporary, and repair would take the missing one for a file
    // already in place.
    ok = ok && writer.Sync(folder) && writer.MakeMarker(marker);
    const bool marked = ok;
    // Puts the marker itself on disk before any old file is replaced.
    ok = ok && writer.Sync(folder);
    if (writer.crashed) return false;
    if (!ok) {
        // Nothing renamed yet: the old set stays. The marker goes first so
        // that a crash while tidying cannot make the temporaries the set.
        if (marked && ::unlink(marker.c_str()) != 0 && errno != ENOENT) {
            // The marker stays, so the new set stands: finish it later.
            if (error) error->clear();
            return true;
        }
        DropTemporaries(paths);
        return false;
    }
    // The new set is on disk. Renaming it into place can fail or be cut
    // short; the marker stays until every rename is on disk, so readers and
    // the next repair finish what is left.
    std::string late;
    // A separate reason string keeps failures after the commit out of the caller's error, since by
    // then the save counts as done.
    SetWriter finisher(hook, &late);
    const auto finish = [&] {
        for (const std::string& path : paths)
            if (!finisher.Rename(path)) return false;
        // The renames are synced before the marker goes. If the removal reached the disk first, a
        // repair would drop temporaries that still hold the new set.
        return finisher.Sync(folder) && finisher.RemoveMarker(marker) && finisher.Sync(folder);
    };
    // An ordinary failure falls through to true. If the second of three renames fails, the first
    // file is in place and the other two stay as temporaries beside the marker.
    if (!finish() && finisher.crashed) {
        if (error) *error = late;
        return false;
    }
    return true;
}

// Can be run again after stopping part way: files already renamed have no temporary and are
// skipped, and the marker stays until the renames are synced.
bool RepairFileSet(const std::vector<std::string>& paths, std::string* error) {
    if (paths.empty()) return true;
    const std::string marker = SetMarkerPath(paths.back());
    if (!Exists(marker)) {
        DropTemporaries(paths);
        return true;
    }
    for (const std::string& path : paths) {
        const std::string temporary = TemporaryPath(path);
        if (!Exists(temporary)) continue; // already in place
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            if (error) *error = "cannot replace " + NameOf(path) + ": " + std::strerror(errno);
            return false;
        }
    }
    const std::string folder = FolderOf(paths.back());
    if (!SyncFolder(folder)) {
        if (error) *error = std::string("cannot sync the folder: ") + std::strerror(errno);
        return false;
    }
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) {
        if (error) *error = std::string("cannot remove the marker: ") + std::strerror(errno);
        return false;
    }
    // The result can be ignored: should the removal be lost, the next repair finds a marker
    // without temporaries and removes it again.
    SyncFolder(folder);
    return true;
}

// The answer holds for the moment of the call. Once a rename has taken the temporary away, the
// plain path already names the new file.
std::string SetMemberPath(const std::string& lastPath, const std::string& path) {
    const std::string temporary = TemporaryPath(path);
    return Exists(SetMarkerPath(lastPath)) && Exists(temporary) ? temporary : path;
}

// The text file must stay last, because the marker is named after the last path.
std::vector<std::string> SavedGameFiles(const std::string& textPath) {
    return {ThumbnailPath(textPath), CompanionPath(textPath), textPath};
}

bool RepairSavedGame(const std::string& textPath, std::string* error) {
    return RepairFileSet(SavedGameFiles(textPath), error);
}

// Names are gathered first and acted on after the loop, so the folder is not changed while it is
// being listed. A listing error ends the loop without throwing, and what was found so far is still
// repaired.
void RepairSavedGames(const std::string& folder, bool subFolders) {
    std::error_code ec;
    std::vector<std::string> marked, temporaries, folders;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().generic_string();
        std::error_code kind;
        // Linked folders are not entered, so a link back to a parent cannot make the recursion
        // endless.
        if (it->is_directory(kind) && !it->is_symlink(kind)) {
            folders.push_back(path);
        } else if (EndsWith(path, std::string(".kxs") + kMarkerEnding)) {
            // Cuts off the marker ending alone: "town.kxs.commit" gives "town.kxs", the set's text
            // file.
            marked.push_back(path.substr(0, path.size() - std::strlen(kMarkerEnding)));
        } else if (EndsWith(path, kTemporaryEnding)) {
            temporaries.push_back(path);
        }
    }
    for (const std::string& text : marked) RepairSavedGame(text, nullptr);
    // Temporaries of sets without a marker never became a save.
    for (const std::string& temporary : temporaries) {
        const std::string text = SavedGameOfTemporary(temporary);
        // The marker is looked up again because a repair above may have failed; that set still
        // needs its temporaries. Names that fit no saved game give an empty text and are left
        // alone.
        if (!text.empty() && !Exists(SetMarkerPath(text))) ::unlink(temporary.c_str());
    }
    if (subFolders)
        for (const std::string& sub : folders) RepairSavedGames(sub, true);
}
