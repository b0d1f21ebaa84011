/*
 * Tests entry names against enumeration masks and reads a folder's entries once into a list that
 * records each entry's kind. TFolderListing opens the folder in its constructor and reads it to
 * the end there. It fills in a kind with fstatat whenever readdir gives none. It keeps the DIR
 * open, so fd() can serve calls relative to the folder until close(). EnumerationMaskMatch is the
 * pattern test that the walk applies to that list.
 */
#include "search/FolderEnumeration.h"

#include "platform/ByteTables.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace pw {

namespace {

// Both bytes go through LowerCaseTable. The cast to unsigned char keeps bytes above 127 from
// indexing the table with a negative value.
bool sameByte(char maskByte, char nameByte) {
    return LowerCaseTable[static_cast<unsigned char>(maskByte)] ==
           LowerCaseTable[static_cast<unsigned char>(nameByte)];
}

// "*" and "?" with backtracking to the last "*" only, which is enough for these two wildcards.
bool globMatch(QByteArrayView name, QByteArrayView mask) {
    qsizetype n = 0, m = 0;
    qsizetype starMask = -1, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || sameByte(mask[m], name[n]))) {
            ++n;
            ++m;
        } else if (starMask >= 0) {
            // After a mismatch, the last star takes one more name byte and matching resumes just
            // past it. For name "ab.x" and mask "*.x", '.' fails at n=0 and n=1 and matches at
            // n=2, and the result is true.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Stars left over in the mask match the empty rest, so "a" matches "a*" and "a**".
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

unsigned char typeOf(int dirFd, const char* name) {
    struct stat st {};
    // The link is not followed, so a link reads as DT_LNK and not as its target's kind. A failed
    // call, for example on an entry removed since readdir, gives DT_UNKNOWN.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    // Any kind not tested above, block devices included, comes back as DT_CHR.
    return S_ISFIFO(st.st_mode) ? DT_FIFO : S_ISSOCK(st.st_mode) ? DT_SOCK : DT_CHR;
}

} // namespace

bool EnumerationMaskMatch(QByteArrayView Name, QByteArrayView Mask) {
    if (globMatch(Name, Mask)) return true;
    // This is the second chance for a mask ending in ".*". "readme" fails "*.*" directly, but it
    // has no dot and matches "*" once two bytes are chopped off the mask.
    return Mask.endsWith(".*") && !Name.contains('.') && globMatch(Name, Mask.chopped(2));
}

TFolderListing::TFolderListing(const QByteArray& Folder) {
    // On failure m_dir stays null, the entry list stays empty and error() holds the errno value.
    m_dir = ::opendir(Folder.isEmpty() ? "." : Folder.constData());
    if (!m_dir) {
        m_error = errno;
        return;
    }
    const int dirFd = ::dirfd(m_dir);
    for (;;) {
        errno = 0; // readdir tells its end from a failure only by errno
        const dirent* e = ::readdir(m_dir);
        if (!e) break;
        const char* name = e->d_name;
        // Only "." and ".." are skipped; other names starting with a dot are kept.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        // Some file systems report DT_UNKNOWN. The kind is then read relative to the open folder's
        // descriptor, which spares building a path.
        const unsigned char type = e->d_type != DT_UNKNOWN ? e->d_type : typeOf(dirFd, name);
        m_entries.push_back({QByteArray(name), type});
    }
    // After a normal end errno is still 0. After a failure it holds the readdir error, and the
    // entries read before it remain.
    m_error = errno;
}

TFolderListing::~TFolderListing() {
    close();
}

int TFolderListing::fd() const {
    return m_dir ? ::dirfd(m_dir) : -1;
}

void TFolderListing::close() {
    // Calling close twice does nothing more, and fd() returns -1 afterwards.
    if (m_dir) ::closedir(m_dir);
    m_dir = nullptr;
}

} // namespace pw
