// A module's resources: its string table, its dialog templates and its pictures.
//
// A program and each library it loads have their own module. Pictures live in Qt's resource
// system under the module's resource root:
//   <root>/bitmap/<id>.bmp   bitmaps, loaded with their own format and colour table
//   <root>/icon/<id>.png     icons; further sizes as <root>/icon/<id>-<size>.png
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <map>

#include "pui/dialog_template.h"

namespace pui {

class StringTable {
public:
    void set(int id, const QString &text) { m_strings[id] = text; }
    // The string, or an empty text when the table has none with this id.
    QString load(int id) const;
    bool contains(int id) const { return m_strings.count(id) != 0; }

private:
    std::map<int, QString> m_strings;
};

class Module {
public:
    explicit Module(QString resourceRoot = QString()) : m_root(std::move(resourceRoot)) {}

    const QString &resourceRoot() const { return m_root; }
    void setResourceRoot(const QString &root) { m_root = root; }

    StringTable &strings() { return m_strings; }
    const StringTable &strings() const { return m_strings; }
    QString string(int id) const { return m_strings.load(id); }

    void addDialog(DialogTemplate dialog);
    // The template with this id, or null.
    const DialogTemplate *dialog(int id) const;

    // A bitmap resource; a null image when there is none.
    QImage bitmap(int id) const;
    // An icon resource with all the sizes it has; a null icon when there is none.
    QIcon icon(int id) const;
    QString bitmapPath(int id) const;

private:
    QString m_root;
    StringTable m_strings;
    std::map<int, DialogTemplate> m_dialogs;
};

// The program's own module (the one a bare numeric resource id refers to).
Module &appModule();

}  // namespace pui
