/*
 * Resolves integer ids to resources: strings and dialog templates from maps in memory, images from
 * files under m_root; an unknown id gives an empty value or null.
 */
#include "pui/module.h"

#include <QDir>
#include <QFile>
#include <QImageReader>

namespace pui {

QString StringTable::load(int id) const {
    auto it = m_strings.find(id);
    return it == m_strings.end() ? QString() : it->second;
}

void Module::addDialog(DialogTemplate dialog) {
    int id = dialog.id;
    // A later template with the same id replaces the earlier one.
    m_dialogs[id] = std::move(dialog);
}

const DialogTemplate *Module::dialog(int id) const {
    auto it = m_dialogs.find(id);
    return it == m_dialogs.end() ? nullptr : &it->second;
}

QString Module::bitmapPath(int id) const {
    return m_root + QStringLiteral("/bitmap/%1.bmp").arg(id);
}

QImage Module::bitmap(int id) const {
    // With an empty root, bitmapPath() would point into /bitmap at the filesystem root.
    if (m_root.isEmpty()) {
        return QImage();
    }
    QImageReader reader(bitmapPath(id), "bmp");
    return reader.read();
}

QIcon Module::icon(int id) const {
    QIcon icon;
    if (m_root.isEmpty()) {
        return icon;
    }
    QDir dir(m_root + QStringLiteral("/icon"));
    const QString base = QString::number(id);
    // The dash keeps ids apart: 12 takes 12.png and 12-32.png but not 123.png.
    for (const QString &name : dir.entryList({base + ".png", base + "-*.png"}, QDir::Files)) {
        icon.addFile(dir.filePath(name));
    }
    return icon;
}

Module &appModule() {
    static Module module;
    return module;
}

}  // namespace pui
