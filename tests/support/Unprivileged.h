#pragma once

#include "tests/support/RunProgram.h"
#include "tests/support/TempTree.h"

#include <QByteArray>
#include <QList>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pw::test {

// File permissions as an ordinary user meets them, for the calling thread and every thread it
// starts while this lives: root's overrides of read and search permission are taken out of the
// thread's effective capabilities and put back at the end. Tests run as root in CI, where a
// folder or file of mode 000 would otherwise be read all the same.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        if (::syscall(SYS_capget, &m_header, m_saved) == 0) {
            __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
            reduced[0].effective &= ~DacBits;
            m_restore = ::syscall(SYS_capset, &m_header, reduced) == 0;
        }
        m_active = m_restore || ::geteuid() != 0;
    }
    ~WithoutPermissionOverride() {
        if (m_restore) ::syscall(SYS_capset, &m_header, m_saved);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

    // Whether a mode of 000 now keeps this thread out.
    bool active() const { return m_active; }

private:
    static constexpr __u32 DacBits = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH;
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_restore = false;
    bool m_active = false;
};

// pagewarden-cli of this build with root's overrides of read and search permission taken from
// its bounding set (through util-linux's setpriv), so that it meets file permissions as an
// ordinary user does; run plainly by an ordinary user.
inline ProgramResult runCliWithoutPermissionOverride(const QList<QByteArray>& args) {
    if (::geteuid() != 0) return runCli(args);
    return runProgram("/usr/bin/setpriv",
                      QList<QByteArray>{"--bounding-set", "-dac_override,-dac_read_search", "--",
                                        binaryPath("cli/pagewarden-cli")} +
                          args);
}

} // namespace pw::test
