#include "platform/SettingsStore.h"

#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace pw {

namespace {

const QByteArrayView Hive = "HKEY_LOCAL_MACHINE";

std::mutex noticeMutex;
TSettingsNotice installedNotice;
QSet<QByteArray> noticesGiven;

void notify(const QString& path, const QByteArray& reason) {
    const QByteArray message = "settings file " + QFile::encodeName(path) + " ignored: " + reason;
    TSettingsNotice notice;
    {
        std::lock_guard lock(noticeMutex);
        if (noticesGiven.contains(message)) return;
        noticesGiven.insert(message);
        notice = installedNotice;
    }
    if (notice) {
        notice(message);
        return;
    }
    const QByteArray name = QCoreApplication::applicationName().toLocal8Bit();
    std::fprintf(stderr, "%s: %s\n", name.isEmpty() ? "pagewarden" : name.constData(),
                 message.constData());
}

QByteArray reasonFor(FileProblem problem, int errnum) {
    switch (problem) {
    case FileProblem::Folder:
        return "it is a folder";
    case FileProblem::Special:
        return "it is not a regular file (FIFO, socket or device)";
    case FileProblem::TooLarge:
        return "it is larger than " + QByteArray::number(TSettingsStore::MaxSize >> 20) + " MiB";
    case FileProblem::SymbolicLink:
        return "too many levels of symbolic links";
    case FileProblem::Changed:
        return "it was replaced while being read";
    default:
        return errnum ? QByteArray(std::strerror(errnum)) : QByteArray("it cannot be read");
    }
}

// A folder held open for the *at() calls on its entries (O_PATH: a folder the user may search
// but not list will do); closed when it goes.
class Folder {
public:
    explicit Folder(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// One settings file as it was found: none when it exists but cannot be used (so that nothing
// overwrites what this reader does not understand), an empty file when it is missing.
struct Loaded {
    std::optional<TRegFile> file;
    bool exists = false;
};

Loaded load(const QString& path) {
    const QFileInfo info(path);
    const Folder folder(info.absolutePath());
    if (folder.fd() < 0) return {TRegFile{}, false};
    RegularFile file =
        RegularFile::openFollowingLinks(folder.fd(), QFile::encodeName(info.fileName()));
    if (!file.isOpen()) {
        if (file.problem() == FileProblem::Missing) return {TRegFile{}, false};
        // A file the user may not read is an ordinary set-up (the machine's file to a user).
        if (file.problem() != FileProblem::NoAccess)
            notify(path, reasonFor(file.problem(), file.error()));
        return {std::nullopt, true};
    }
    QByteArray bytes;
    // A file that grew past the bound while it was read is refused as well.
    if (!file.readAll(bytes, TSettingsStore::MaxSize) || bytes.size() > TSettingsStore::MaxSize) {
        const FileProblem problem = file.isOpen() ? FileProblem::TooLarge : file.problem();
        notify(path, reasonFor(problem, file.error()));
        return {std::nullopt, true};
    }
    std::optional<TRegFile> parsed = TRegFile::parse(bytes);
    if (!parsed) notify(path, "it is not a .reg file this program reads");
    return {std::move(parsed), true};
}

bool isSymLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The machine file is written only where it can be replaced as read: not a link, not a file this
// reader could not use, and with the right to write it or to create it.
bool writable(const QString& path, const Loaded& loaded) {
    if (isSymLink(path)) return false;
    if (loaded.exists)
        return loaded.file && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::access(folder.constData(), W_OK | X_OK) == 0;
}

// A new file beside `name`, created exclusively under a name no other writer uses.
int createTemporary(int folderFd, const QByteArray& name, QByteArray& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary =
            '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = ::openat(folderFd, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The temporary takes the replaced file's mode and, as far as the writer may, its owner and
// group, so that a save by another user of the group keeps the file theirs to write.
void keepAttributes(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, uid_t(-1), old.st_gid) != 0) {
        // Another user's group: the file becomes the writer's, as any new file would.
    }
    ::fchmod(fd, old.st_mode & 07777);
}

// Replaces the file whole: a temporary file beside it, renamed over it once complete. The name
// is replaced, never written through: a link or a special file found there is left alone.
bool save(const QString& path, const TRegFile& content) {
    // A file past the bound would not be read again: the settings it holds would be lost.
    const QByteArray bytes = content.format();
    if (bytes.size() > TSettingsStore::MaxSize) return false;
    const QFileInfo info(path);
    const Folder folder(info.absolutePath());
    if (folder.fd() < 0) return false;
    const QByteArray name = QFile::encodeName(info.fileName());
    struct stat old {};
    const bool exists = ::fstatat(folder.fd(), name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists ? !S_ISREG(old.st_mode) : errno != ENOENT) return false;

    QByteArray temporary;
    const int fd = createTemporary(folder.fd(), name, temporary);
    if (fd < 0) return false;
    if (exists) keepAttributes(fd, old);
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed &&
        ::renameat(folder.fd(), temporary.constData(), folder.fd(), name.constData()) == 0)
        return true;
    ::unlinkat(folder.fd(), temporary.constData(), 0);
    return false;
}

} // namespace

void SetSettingsNotice(TSettingsNotice notice) {
    std::lock_guard lock(noticeMutex);
    installedNotice = std::move(notice);
}

TSettingsStore::TSettingsStore(QString machineFile, QString overlayFile)
    : m_machineFile(std::move(machineFile))
    , m_overlayFile(std::move(overlayFile)) {}

TSettingsStore TSettingsStore::fromEnvironment() {
    return TSettingsStore(machineFileFromEnvironment(), overlayFileFromEnvironment());
}

QString TSettingsStore::machineFileFromEnvironment() {
    const QString fromEnv = qEnvironmentVariable("PAGEWARDEN_REGISTRY");
    return fromEnv.isEmpty() ? QStringLiteral("/var/lib/pagewarden/registry.reg") : fromEnv;
}

QString TSettingsStore::overlayFileFromEnvironment() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/pagewarden/registry.reg");
}

QByteArray TSettingsStore::hivePath(QByteArrayView key) {
    while (key.startsWith('\\'))
        key = key.sliced(1);
    return Hive.toByteArray() + '\\' + key.toByteArray();
}

bool TSettingsStore::createKey(QByteArrayView key) const {
    const QByteArray path = hivePath(key);
    const Loaded machine = load(m_machineFile);
    if (machine.file && machine.file->hasKey(path)) return true;
    const bool toMachine = writable(m_machineFile, machine);
    const QString& target = toMachine ? m_machineFile : m_overlayFile;
    std::optional<TRegFile> file = toMachine ? machine.file : load(target).file;
    if (!file) return false;
    if (file->hasKey(path)) return true;
    if (!file->createKey(path)) return false;
    if (!toMachine) QDir().mkpath(QFileInfo(target).absolutePath());
    return save(target, *file);
}

std::optional<TRegValue> TSettingsStore::queryValue(QByteArrayView key, QByteArrayView name) const {
    const QByteArray path = hivePath(key);
    const Loaded machine = load(m_machineFile);
    if (!writable(m_machineFile, machine)) {
        if (std::optional<TRegFile> overlay = load(m_overlayFile).file)
            if (std::optional<TRegValue> v = overlay->value(path, name)) return v;
    }
    if (machine.file) return machine.file->value(path, name);
    return std::nullopt;
}

bool TSettingsStore::setValue(QByteArrayView key, QByteArrayView name,
                              const TRegValue& value) const {
    const Loaded machine = load(m_machineFile);
    const bool toMachine = writable(m_machineFile, machine);
    const QString& target = toMachine ? m_machineFile : m_overlayFile;
    std::optional<TRegFile> file = toMachine ? machine.file : load(target).file;
    if (!file) return false;
    // Stored already: the file is not rewritten (each search saves both values).
    if (file->value(hivePath(key), name) == value) return true;
    if (!file->setValue(hivePath(key), name, value)) return false;
    if (!toMachine) QDir().mkpath(QFileInfo(target).absolutePath());
    return save(target, *file);
}

QByteArray TSettingsStore::readString(QByteArrayView key, QByteArrayView name) const {
    const std::optional<TRegValue> value = queryValue(key, name);
    if (!value || value->data.isEmpty()) return {};
    if (value->type != rtString && value->type != rtExpandString)
        throw ERegistryError("Invalid data type for '" + name.toByteArray().toStdString() + "'");
    const qsizetype nul = value->data.indexOf('\0');
    return nul < 0 ? value->data : value->data.left(nul);
}

void TSettingsStore::writeString(QByteArrayView key, QByteArrayView name,
                                 QByteArrayView text) const {
    if (!setValue(key, name, TRegValue::string(text)))
        throw ERegistryError("Failed to set data for '" + name.toByteArray().toStdString() + "'");
}

} // namespace pw
