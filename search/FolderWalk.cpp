/*
 * Walks each target folder depth-first. At each folder it asks the host what to skip, matches the
 * listed entries against the target's masks, and recurses into real subfolders. The host can read
 * m_currentLevel and m_currentFolder through CurrentLevel and CurrentFolder during its callbacks,
 * and LevelGuard keeps the level in step with the recursion. Each folder is listed once, and its
 * descriptor serves the status reads for its files. The descriptor is closed before the subfolders
 * are walked, so only the entry list, not an open folder, is held across the recursion.
 */
#include "search/FolderWalk.h"

#include "search/FolderEnumeration.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace pw {

namespace {

// Restores the depth counter on every way out of a folder, errors included.
class LevelGuard {
public:
    explicit LevelGuard(int& level)
        : m_level(level) {
        ++m_level;
    }
    ~LevelGuard() { --m_level; }
    LevelGuard(const LevelGuard&) = delete;
    LevelGuard& operator=(const LevelGuard&) = delete;

private:
    int& m_level;
};

// A subfolder that vanished or became a file after its parent was listed.
bool gone(int error, int level) {
    // level > 1 means only folders below a target are treated this way. A missing target folder
    // itself is still reported.
    return level > 1 && (error == ENOENT || error == ENOTDIR);
}

} // namespace

bool ListsFiles(const TTargetFolder& Target, int Level, TFolderIgnore Ignore) {
    // Files are listed unless the host skips them, and only from MinLevel down. For example,
    // MinLevel 2 leaves out the target folder's own files.
    return (Ignore == fiNone || Ignore == fiJustSubfolders) && Level >= Target.MinLevel;
}

bool ListsSubfolders(const TTargetFolder& Target, int Level, TFolderIgnore Ignore) {
    return Target.Recursive && (Ignore == fiNone || Ignore == fiJustThis) &&
           !(Target.MaxLevel != 0 && Level >= Target.MaxLevel);
}

TFolderWalk::TFolderWalk(const TTargetFolderList& Targets, TWalkHost& Host)
    : m_targets(Targets)
    , m_host(Host) {}

void TFolderWalk::SearchAllFolders() {
    const int count = m_targets.Count();
    // Targets are walked from last to first. Starting each one at level 0 means LevelGuard gives
    // the target folder level 1.
    for (int i = count - 1; i >= 0 && !m_host.Aborted(); --i) {
        m_currentLevel = 0;
        m_currentFolder = &m_targets[i];
        SearchFolder(m_currentFolder->Path);
    }
}

void TFolderWalk::SearchFolder(const QByteArray& Folder) {
    if (m_host.Aborted()) return;
    // The level is raised before DoFolderChange, so the host sees this folder's depth, and it is
    // lowered on every return.
    const LevelGuard level(m_currentLevel);
    const TFolderIgnore ignore = m_host.DoFolderChange(Folder);
    const bool files = ListsFiles(*m_currentFolder, m_currentLevel, ignore);
    const bool subfolders = ListsSubfolders(*m_currentFolder, m_currentLevel, ignore);
    if (!files && !subfolders) return;

    // The folder is listed once and each mask is matched against that list.
    TFolderListing listing(Folder);
    // An unreadable folder is reported right after its notification, and still only when files or
    // subfolders were wanted from it.
    if (listing.error() != 0 && !gone(listing.error(), m_currentLevel))
        m_host.DoUnreadable(Folder, listing.error());
    if (files) searchFiles(Folder, listing);
    // searchSubfolders uses only the entry list and full paths, so fd() is -1 from here on.
    listing.close();
    if (subfolders && !m_host.Aborted()) searchSubfolders(Folder, listing);
}

void TFolderWalk::searchFiles(const QByteArray& folder, const TFolderListing& listing) {
    const bool needsFindData = m_host.NeedsFindData();
    const QByteArrayList& masks = m_currentFolder->FileMasks;
    // Masks go from last to first, and each pass runs over the whole list. An entry that matches
    // two masks is offered once for each.
    for (qsizetype m = masks.size() - 1; m >= 0 && !m_host.Aborted(); --m) {
        for (const TDirEntry& entry : listing.entries()) {
            if (!EnumerationMaskMatch(entry.name, masks[m])) continue;
            TSearchRec rec;
            rec.Name = entry.name;
            rec.Attr = QuickAttributes(listing.fd(), entry.name.constData(), entry.type);
            rec.FindData.dwFileAttributes = rec.Attr;
            // An entry of unknown kind has its status read at once. Every entry does when the host
            // needs find data before AcceptFile.
            if (needsFindData || entry.type == DT_UNKNOWN)
                ReadFindData(listing.fd(), entry.name.constData(), rec);
            if (m_host.AcceptFile(folder, rec)) {
                // DoFileMatch always gets find data: it is read here for an accepted entry that
                // has none yet.
                if (!rec.FindDataRead) ReadFindData(listing.fd(), entry.name.constData(), rec);
                m_host.DoFileMatch(folder, rec);
            }
            if (m_host.Aborted()) break;
        }
    }
}

void TFolderWalk::searchSubfolders(const QByteArray& folder, const TFolderListing& listing) {
    for (const TDirEntry& entry : listing.entries()) {
        // The walk never follows a link, but says where one to a folder leaves the real files.
        if (entry.type == DT_LNK) {
            const QByteArray path = folder + entry.name;
            struct stat st {};
            // stat follows the link only to learn whether its target is a folder. The link is
            // reported but never entered.
            if (::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                m_host.DoLinkNotFollowed(path);
        }
        if (entry.type != DT_DIR) continue;
        const QByteArray subfolder = folder + entry.name + '/';
        if (m_store.containsPath(subfolder)) continue; // its backups are not the site's files
        // Recursion shares m_currentFolder, so every subfolder counts against the same target's
        // MinLevel and MaxLevel.
        SearchFolder(subfolder);
        if (m_host.Aborted()) break;
    }
}

} // namespace pw
