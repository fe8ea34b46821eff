// Sets of files replaced as one: a saved game's thumbnail, companion and
// text file. Every file is first written and synced under a temporary name
// (its name + ".part"); a marker beside the last file (its name + ".commit")
// then says that the temporaries are complete, and only after the marker is
// on disk are they renamed over the old files. A set interrupted before the
// marker keeps its old files (the temporaries are dropped); one interrupted
// after it is finished from its temporaries. Readers that meet a marker read
// the temporaries that are still there, so a name always reads as the old
// set or the new one, whole.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The steps of a set's write, in the order they run.
enum class SaveStep : int {
    kWriteTemporary, // a temporary's bytes (path: the file it stands for)
    kSyncTemporary,  // its sync to the disk and close
    kSyncFolder,     // the folder's sync (path: the folder)
    kCommit,         // the marker made (path: the marker)
    kRename,         // a temporary renamed over its file (path: the file)
    kRemoveMarker,   // the marker removed: the set is done (path: the marker)
};
const char* SaveStepName(SaveStep step);

// What a fault hook makes of a step it is asked about before the step runs:
// nothing, a failure as the system would report it (EIO), or a crash: the
// write stops there and nothing after it runs, no tidying either (a crashed
// temporary write leaves half its bytes).
enum class SaveFault : int { kNone, kFail, kCrash };
using SaveFaultHook = std::function<SaveFault(SaveStep step, const std::string& path)>;

// Writes every (path, bytes) pair as one set named by the last path. Any set
// an earlier write left part way at these names is finished or dropped
// first. False with the reason when the old files stay in place; true once
// the new set is on disk, even when renaming it into place has to wait for
// the next repair (readers follow the marker meanwhile). Reasons name files
// without their folders. A crash injected by the hook returns false with
// the reason "crashed".
bool ReplaceFiles(const std::vector<std::pair<std::string, std::string>>& files, std::string* error,
                  const SaveFaultHook* hook = nullptr);

// The marker and temporary names of a set's files.
std::string SetMarkerPath(const std::string& lastPath);
std::string TemporaryPath(const std::string& path);

// Finishes a set whose marker is present (renames its temporaries into
// place and removes the marker) or drops the temporaries of one without a
// marker. False with the reason when a marked set cannot be finished yet.
bool RepairFileSet(const std::vector<std::string>& paths, std::string* error);

// The file to read for `path`, a member of the set named by `lastPath`: its
// temporary while the set is marked and the temporary is still there.
std::string SetMemberPath(const std::string& lastPath, const std::string& path);

// A saved game's set: thumbnail, companion, text file (the set's name).
std::vector<std::string> SavedGameFiles(const std::string& textPath);
bool RepairSavedGame(const std::string& textPath, std::string* error);
// Repairs every saved game in the folder (and its sub-folders) that a crash
// left part way: marked sets are finished, stray temporaries removed.
void RepairSavedGames(const std::string& folder, bool subFolders);
