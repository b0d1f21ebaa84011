/*
 * Holds one search's state and acts as the walk's host, passing each notification on to the owning
 * TFindFile while one is attached. Run chooses the scan-ahead walk only when helper threads are
 * requested and there is a phrase to scan; otherwise it runs the plain walk. The owner pointer is
 * atomic for the handlers. m_ownerMutex makes PostDone and Detach exclusive, so once Detach
 * returns, no completion is posted to the old owner.
 */
#include "search/SearchSession.h"

#include "search/FindFile.h"
#include "search/ScanAhead.h"

namespace pw {

TSearchSession::TSearchSession(TFindFile* owner, const TSearchCriteria& criteria, int scanThreads)
    : m_owner(owner)
    , m_pass(std::make_unique<TTargetSearch>(criteria))
    , m_scanThreads(scanThreads) {}

void TSearchSession::Run() {
    // Without a phrase there is no content scan to share with helpers, so the plain walk runs.
    if (m_scanThreads > 0 && m_pass->Content.PhraseLen() > 0) {
        TScanAheadWalk walk(*m_pass, *this, m_scanThreads);
        walk.SearchAllFolders();
    } else {
        TFolderWalk walk(m_pass->TargetFolders, *this);
        walk.SearchAllFolders();
    }
}

void TSearchSession::PostDone(const QByteArray& error) {
    std::lock_guard lock(m_ownerMutex);
    TFindFile* owner = m_owner.load();
    if (!owner) return;
    // The call is queued so that searchDone runs on the owner's thread. owner and error are
    // captured by value.
    QMetaObject::invokeMethod(
        owner, [owner, error] { owner->searchDone(error); }, Qt::QueuedConnection);
}

void TSearchSession::Detach() {
    std::lock_guard lock(m_ownerMutex);
    m_owner.store(nullptr);
}

TFolderIgnore TSearchSession::DoFolderChange(const QByteArray& Folder) {
    TFindFile* owner = m_owner.load();
    // With no owner left, the walk goes on as if nothing were skipped.
    return owner ? owner->DoFolderChange(Folder) : fiNone;
}

bool TSearchSession::AcceptFile(const QByteArray& Folder, const TSearchRec& FileInfo) {
    // The content is read only after the cheaper tests pass. A scan error is reported as
    // unreadable, and the entry matches only if the scan says so.
    if (Aborted() || !m_pass->MatchesWithoutContent(Folder, FileInfo)) return false;
    const TScanResult scan = m_pass->Content.Scan(Folder + FileInfo.Name);
    if (scan.Error != 0) DoUnreadable(Folder + FileInfo.Name, scan.Error);
    return scan.Match;
}

void TSearchSession::DoFileMatch(const QByteArray& Folder, const TSearchRec& FileInfo) {
    if (TFindFile* owner = m_owner.load()) owner->DoFileMatch(Folder, FileInfo);
}

void TSearchSession::DoLinkNotFollowed(const QByteArray& Path) {
    if (TFindFile* owner = m_owner.load()) owner->DoLinkNotFollowed(Path);
}

void TSearchSession::DoUnreadable(const QByteArray& Path, int Error) {
    // A path reported before is dropped, so the owner hears of it once per search.
    if (m_unreadable.contains(Path)) return;
    m_unreadable.insert(Path);
    if (TFindFile* owner = m_owner.load()) owner->DoUnreadable(Path, Error);
}

} // namespace pw
