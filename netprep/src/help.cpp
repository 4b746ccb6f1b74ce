#include "netprep/wizard/help.h"

#include <dlfcn.h>

#include <QDir>
#include <QFileInfo>

#include "corvane/install_dirs.h"
#include "pui/shell.h"

namespace netprep {
namespace {

QString &testPath() {
    static QString path;
    return path;
}

}  // namespace

QString helpFilePath() {
    if (!testPath().isEmpty()) {
        return testPath();
    }
    // Any object of this library names the file it was loaded from.
    static const char anchor = 0;
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) {
        return QString();
    }
    // Beside the library in a build tree; in the installed data directory otherwise.
    const QFileInfo object(QString::fromLocal8Bit(info.dli_fname));
    const QString beside = object.absoluteDir().filePath(QStringLiteral("netprep.html"));
    if (QFileInfo(beside).isFile()) {
        return beside;
    }
    return QDir(QString::fromUtf8(corvane::install::kNetprepDataDir))
        .filePath(QStringLiteral("netprep.html"));
}

void setHelpFilePathForTesting(const QString &path) {
    testPath() = path;
}

QUrl helpUrl(const QString &file, unsigned context) {
    QUrl url = QUrl::fromLocalFile(file);
    url.setFragment(QStringLiteral("ctx-0x") + QString::number(context, 16).toUpper());
    return url;
}

bool showHelp(unsigned context, QWidget *owner) {
    const QString file = helpFilePath();
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        return false;
    }
    return pui::shellOpen(helpUrl(file, context).toString(), owner);
}

}  // namespace netprep
