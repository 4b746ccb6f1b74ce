#include "dialog_builder.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTreeWidget>

#include "pui/fonts.h"
#include "pui/module.h"

namespace pui {
namespace {

// A push button that shows the focus with the style's focus rectangle inside its face: styles
// that mark the focus only with the outline they also give the default button (Fusion) would
// otherwise show the default button the same with the focus as without it.
class PushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *event) override {
        QPushButton::paintEvent(event);
        if (!hasFocus()) {
            return;
        }
        QStyleOptionButton button;
        initStyleOption(&button);
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &button, this);
        focus.backgroundColor = palette().color(QPalette::Button);
        QStylePainter painter(this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
};

Qt::FocusPolicy focusPolicyFor(ControlKind kind, Styles styles) {
    // Without TabStop an interactive control can still be focused by a click but is skipped by
    // Tab; a static is never focused by a click.
    const bool tabStop = styles & style::TabStop;
    switch (kind) {
        case ControlKind::Static:
        case ControlKind::StaticBitmap:
        case ControlKind::StaticIcon:
            return tabStop ? Qt::TabFocus : Qt::NoFocus;
        case ControlKind::GroupBox:
        case ControlKind::ProgressBar:
            return Qt::NoFocus;
        default:
            return tabStop ? Qt::StrongFocus : Qt::ClickFocus;
    }
}

Qt::Alignment staticAlignment(Styles styles) {
    Qt::Alignment h = Qt::AlignLeft;
    // Center is tested first, so it wins over Right when both are set.
    if (styles & style::Center) {
        h = Qt::AlignHCenter;
    } else if (styles & style::Right) {
        h = Qt::AlignRight;
    }
    return h | Qt::AlignTop;
}

// Gives the dialog window the template's font, caption, window flags and size.
void applyFrame(QDialog &dialog, const DialogTemplate &t, QSize &baseUnits) {
    const Styles s = t.styles;
    QFont font = dialogFont(t.fontFace, t.fontPointSize);
    dialog.setFont(font);
    // Measured from the font just set, since the template's coordinates are relative to that
    // font's size.
    baseUnits = dialogBaseUnits(font);
    dialog.setWindowTitle(t.caption);

    // CustomizeWindowHint switches off Qt's default title bar hints, so the window gets only the
    // buttons added below.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (s & style::Caption) {
        flags |= Qt::WindowTitleHint;
    }
    if (s & style::SysMenu) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if (s & style::MinimizeBox) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if (s & style::MaximizeBox) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    // Changing the flags hides a window that is already shown, so this has to run before the
    // dialog is shown.
    dialog.setWindowFlags(flags);
    const QSize pixels(dluToPixelsX(t.size.width(), baseUnits),
                       dluToPixelsY(t.size.height(), baseUnits));
    if (s & style::SizingBorder) {
        dialog.resize(pixels);
    } else {
        dialog.setFixedSize(pixels);
    }
}

// Makes the widget of one template control as a child of dialog (null for a custom class
// without factory). radioGroup is the group of the radio buttons just before; templateDefault
// receives the first DefPushButton.
QWidget *makeControl(QDialog &dialog, const ControlTemplate &c, const Module &module,
                     QSize baseUnits, QButtonGroup *&radioGroup, QPushButton *&templateDefault) {
    QDialog *parent = &dialog;
    if (c.kind != ControlKind::RadioButton) {
        radioGroup = nullptr;
    }
    switch (c.kind) {
        case ControlKind::Static: {
            auto *label = new QLabel(c.text, parent);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(staticAlignment(c.styles));
            return label;
        }
        case ControlKind::StaticBitmap:
        case ControlKind::StaticIcon: {
            auto *label = new QLabel(parent);
            QRect r = mapDialogRect(c.rect, baseUnits);
            if (c.kind == ControlKind::StaticBitmap) {
                QImage image = module.bitmap(c.imageId);
                label->setPixmap(QPixmap::fromImage(image));
                label->resize(image.isNull() ? r.size() : image.size());
            } else {
                QIcon icon = module.icon(c.imageId);
                label->setPixmap(icon.pixmap(32, 32));
                label->resize(32, 32);
            }
            return label;
        }
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto *button = new PushButton(c.text, parent);
            button->setAutoDefault(false);
            button->setDefault(c.kind == ControlKind::DefPushButton);
            if (c.kind == ControlKind::DefPushButton && templateDefault == nullptr) {
                templateDefault = button;
            }
            return button;
        }
        case ControlKind::CheckBox:
            return new QCheckBox(c.text, parent);
        case ControlKind::RadioButton: {
            auto *radio = new QRadioButton(c.text, parent);
            if (radioGroup == nullptr || (c.styles & style::Group)) {
                radioGroup = new QButtonGroup(parent);
                radioGroup->setExclusive(true);
            }
            radioGroup->addButton(radio);
            return radio;
        }
        case ControlKind::GroupBox:
            return new QGroupBox(c.text, parent);
        case ControlKind::Edit: {
            if (c.styles & style::Multiline) {
                auto *edit = new QPlainTextEdit(c.text, parent);
                edit->setReadOnly(c.styles & style::ReadOnly);
                edit->setVerticalScrollBarPolicy(
                    (c.styles & style::VScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
                return edit;
            }
            auto *edit = new QLineEdit(c.text, parent);
            edit->setReadOnly(c.styles & style::ReadOnly);
            if (c.styles & style::Center) {
                edit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            } else if (c.styles & style::Right) {
                edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            if (c.styles & style::Password) {
                edit->setEchoMode(QLineEdit::Password);
            }
            if (c.styles & style::Uppercase) {
                QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString &text) {
                    const QString upper = text.toUpper();
                    if (upper != text) {
                        const int cursor = edit->cursorPosition();
                        edit->setText(upper);
                        edit->setCursorPosition(cursor);
                    }
                });
            }
            return edit;
        }
        case ControlKind::ListView: {
            auto *list = new QTreeWidget(parent);
            list->setRootIsDecorated(false);
            list->setUniformRowHeights(true);
            list->setAllColumnsShowFocus(true);
            list->setSelectionMode((c.styles & style::SingleSelection)
                                       ? QAbstractItemView::SingleSelection
                                       : QAbstractItemView::ExtendedSelection);
            list->setHeaderHidden(c.styles & style::NoColumnHeader);
            list->header()->setStretchLastSection(false);
            list->setColumnCount(0);
            return list;
        }
        case ControlKind::ProgressBar: {
            auto *bar = new QProgressBar(parent);
            bar->setTextVisible(false);
            return bar;
        }
        case ControlKind::Custom: {
            auto it = controlFactories().find(c.className);
            if (it == controlFactories().end()) {
                qWarning("pui: no control class \"%s\"", qPrintable(c.className));
                return nullptr;
            }
            QWidget *w = it->second(c, parent);
            if (w != nullptr) {
                setControlText(w, c.text);
            }
            return w;
        }
    }
    return nullptr;
}

}  // namespace

// The map is created on the first call, so registering a class works even during static
// initialization.
std::map<QString, ControlFactory> &controlFactories() {
    static std::map<QString, ControlFactory> map;
    return map;
}

BuiltDialog buildFromTemplate(QDialog &dialog, const DialogTemplate &dialogTemplate,
                              const Module &module) {
    BuiltDialog built;
    applyFrame(dialog, dialogTemplate, built.baseUnits);

    QButtonGroup *radioGroup = nullptr;
    QLabel *caption = nullptr;  // the text static just before, the label of what follows
    for (const ControlTemplate &c : dialogTemplate.controls) {
        QWidget *w =
            makeControl(dialog, c, module, built.baseUnits, radioGroup, built.templateDefault);
        // The pending label is dropped too, or it would end up naming the control after the
        // missing one.
        if (w == nullptr) {
            caption = nullptr;
            continue;
        }
        // A control without a text of its own is named by the static text before it in the
        // template (as screen readers of the platform being replaced read it): the label
        // becomes its buddy, which Qt's accessibility reads as the control's name and which
        // also makes the label's mnemonic move the focus there.
        const bool unnamed = c.kind == ControlKind::Edit || c.kind == ControlKind::ListView ||
                             c.kind == ControlKind::ProgressBar || c.kind == ControlKind::Custom;
        if (caption != nullptr && unnamed) {
            caption->setBuddy(w);
        }
        // Only the control directly after a static text can get it as its label: with static,
        // edit, edit, the second edit gets none. Of two statics in a row, the later one counts.
        caption = c.kind == ControlKind::Static ? qobject_cast<QLabel *>(w) : nullptr;
        setControlIdentity(w, c.id, c.styles);
        if (c.kind != ControlKind::StaticBitmap && c.kind != ControlKind::StaticIcon) {
            w->setGeometry(mapDialogRect(c.rect, built.baseUnits));
        } else {
            // Image labels got their size in makeControl(), so only the position comes from the
            // template here.
            w->move(mapDialogRect(c.rect, built.baseUnits).topLeft());
        }
        w->setFocusPolicy(focusPolicyFor(c.kind, c.styles));
        w->setEnabled(!(c.styles & style::Disabled));
        // An explicitly hidden child stays hidden when the dialog is shown later.
        w->setVisible(c.styles & style::Visible);
        if (c.kind == ControlKind::GroupBox) {
            // Group boxes only frame their neighbours: they must not take their clicks.
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Puts the frame beneath its siblings, including those made earlier. The framed
            // controls remain children of the dialog, so hiding or disabling the group box does
            // not affect them.
            w->lower();
        }
        built.controls.push_back(BuiltControl{w, c.id, c.kind});
    }
    return built;
}

}  // namespace pui
