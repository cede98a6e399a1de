/*
 * Formats one line for a bundle that did not load and sends it to standard error and syslog,
 * through "%s" so percent signs stay literal.
 */
#include "PlugInFailures.h"

#include <cstdio>
#include <syslog.h>

namespace PlugInFailures {

void log(const QString& bundle, const QString& cause)
{
    const QByteArray line = QStringLiteral("%1 not loaded: %2").arg(bundle, cause).toLocal8Bit();
    std::fprintf(stderr, "halcyon-cm: %s\n", line.constData());
    ::openlog("halcyon-cm", LOG_PID, LOG_USER);
    ::syslog(LOG_ERR, "%s", line.constData());
    ::closelog();
}

}  // namespace PlugInFailures
