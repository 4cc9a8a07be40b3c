#pragma once

#include <string>

namespace melodane {

// Holds one song folder for the frame work of one call: compositions of a folder and the frame
// store's batches run one after another, since they share the folder's frames and a composition
// that succeeds removes them. Calls from the pages take their turns in the media lane before they
// get here (`taking_turns_by`), so that one waiting for its folder holds no worker; this hold
// keeps the rule for every other caller, and for two texts that name one folder apart. The folder
// is known by its canonical path, so two texts that name one folder (a relative one, one through a
// link, one with "..") share the hold.
class SongFolderLock {
  public:
    // Waits until no other call holds the folder.
    explicit SongFolderLock(const std::string& song_folder);
    ~SongFolderLock();
    SongFolderLock(const SongFolderLock&) = delete;
    SongFolderLock& operator=(const SongFolderLock&) = delete;

  private:
    std::string m_key;
};

}  // namespace melodane
