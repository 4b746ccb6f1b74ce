#include "pui/ipaddress.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>

#include "pui/dialog.h"

namespace pui {

namespace {

constexpr int kFields = 4;

}  // namespace

struct IpAddressEdit::Private {
    std::array<QLineEdit *, kFields> edits{};
    std::array<QLabel *, kFields - 1> dots{};
    std::array<int, kFields> low{0, 0, 0, 0};
    std::array<int, kFields> high{255, 255, 255, 255};
    // The field's text when it got the focus: a field changed when it is left with another.
    std::array<QString, kFields> textOnEntry;
    std::function<void(int, int)> fieldChanged;
    std::function<void()> changed;
    bool notifying = false;
};

namespace {

int valueOf(const QLineEdit *edit) {
    const QString text = edit->text();
    if (text.isEmpty()) {
        return -1;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : -1;
}

// The accessibility view: one editable text whose value is the dotted address; its four fields
// are its children (the line edits, named "Field 1 of 4" and so on).
class AccessibleIpAddress : public QAccessibleWidget {
public:
    explicit AccessibleIpAddress(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::EditableText) {}

    QString text(QAccessible::Text t) const override {
        auto *edit = static_cast<IpAddressEdit *>(widget());
        if (t == QAccessible::Value) {
            return edit->text();
        }
        if (t == QAccessible::Name) {
            QString name = QAccessibleWidget::text(t);
            return name.isEmpty() ? QStringLiteral("IP address") : name;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *accessibleFactory(const QString &, QObject *object) {
    if (auto *edit = dynamic_cast<IpAddressEdit *>(object)) {
        return new AccessibleIpAddress(edit);
    }
    return nullptr;
}

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget *parent) : QWidget(parent), d(new Private) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)factoryInstalled;

    setAttribute(Qt::WA_InputMethodEnabled, false);
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(0);
    for (int i = 0; i < kFields; ++i) {
        auto *edit = new QLineEdit(this);
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        edit->setMaxLength(3);
        // Digits only, also for pasted text.
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{0,3}")), edit));
        edit->setAccessibleName(QStringLiteral("Field %1 of 4").arg(i + 1));
        // Tab leaves the whole control; the fields are reached by typing, arrows and clicks.
        edit->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        edit->installEventFilter(this);
        d->edits[i] = edit;
        layout->addWidget(edit, 1);
        QObject::connect(edit, &QLineEdit::textChanged, this, [this] {
            if (d->changed) {
                d->changed();
            }
        });
        QObject::connect(edit, &QLineEdit::textEdited, this, [this, i](const QString &text) {
            // A third digit completes the field: go on to the next one.
            if (text.size() == 3 && d->edits[i]->cursorPosition() == 3 && i + 1 < kFields) {
                setFieldFocus(i + 1);
            }
        });
        if (i + 1 < kFields) {
            auto *dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            dot->setAccessibleName(QString());
            d->dots[i] = dot;
            layout->addWidget(dot, 0);
        }
    }
    setFocusProxy(d->edits[0]);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

IpAddressEdit::~IpAddressEdit() { delete d; }

int IpAddressEdit::address(std::uint32_t &hostOrder) const {
    hostOrder = address();
    return fieldCount();
}

std::uint32_t IpAddressEdit::address() const {
    std::uint32_t value = 0;
    for (int i = 0; i < kFields; ++i) {
        const int v = fieldValue(i);
        value = (value << 8) | static_cast<std::uint32_t>(v < 0 ? 0 : (v & 0xFF));
    }
    return value;
}

void IpAddressEdit::setAddress(std::uint32_t hostOrder) {
    setAddress(static_cast<int>((hostOrder >> 24) & 0xFF), static_cast<int>((hostOrder >> 16) & 0xFF),
               static_cast<int>((hostOrder >> 8) & 0xFF), static_cast<int>(hostOrder & 0xFF));
}

void IpAddressEdit::setAddress(int first, int second, int third, int fourth) {
    const int values[kFields] = {first, second, third, fourth};
    for (int i = 0; i < kFields; ++i) {
        setFieldValue(i, values[i]);
    }
}

void IpAddressEdit::clearAddress() {
    for (int i = 0; i < kFields; ++i) {
        setFieldValue(i, -1);
    }
}

bool IpAddressEdit::isBlank() const { return fieldCount() == 0; }

int IpAddressEdit::fieldCount() const {
    int count = 0;
    for (const QLineEdit *edit : d->edits) {
        count += edit->text().isEmpty() ? 0 : 1;
    }
    return count;
}

int IpAddressEdit::fieldValue(int field) const {
    if (field < 0 || field >= kFields) {
        return -1;
    }
    return valueOf(d->edits[field]);
}

void IpAddressEdit::setFieldValue(int field, int value) {
    if (field < 0 || field >= kFields) {
        return;
    }
    const QString text = value < 0 ? QString() : QString::number(std::min(value, 255));
    d->edits[field]->setText(text);
    // A value set by the program is not a change made by the user.
    d->textOnEntry[field] = text;
}

void IpAddressEdit::setFieldRange(int field, int low, int high) {
    if (field < 0 || field >= kFields || low > high) {
        return;
    }
    d->low[field] = std::clamp(low, 0, 255);
    d->high[field] = std::clamp(high, 0, 255);
}

void IpAddressEdit::setFieldFocus(int field) {
    if (field < 0 || field >= kFields) {
        return;
    }
    d->edits[field]->setFocus(Qt::OtherFocusReason);
    d->edits[field]->selectAll();
}

QLineEdit *IpAddressEdit::fieldEdit(int field) const {
    return field >= 0 && field < kFields ? d->edits[field] : nullptr;
}

QString IpAddressEdit::text() const {
    QStringList parts;
    for (const QLineEdit *edit : d->edits) {
        parts << edit->text();
    }
    return parts.join(QLatin1Char('.'));
}

void IpAddressEdit::setFieldChangedHandler(std::function<void(int, int)> handler) {
    d->fieldChanged = std::move(handler);
}

void IpAddressEdit::setChangedHandler(std::function<void()> handler) {
    d->changed = std::move(handler);
}

void IpAddressEdit::registerClass() {
    static const bool registered = [] {
        registerControlClass(QString::fromLatin1(kIpAddressClass),
                             [](const ControlTemplate &, QWidget *parent) -> QWidget * {
                                 return new IpAddressEdit(parent);
                             });
        return true;
    }();
    (void)registered;
}

bool IpAddressEdit::eventFilter(QObject *watched, QEvent *event) {
    int field = -1;
    for (int i = 0; i < kFields; ++i) {
        if (watched == d->edits[i]) {
            field = i;
        }
    }
    if (field < 0) {
        return QWidget::eventFilter(watched, event);
    }
    QLineEdit *edit = d->edits[field];

    if (event->type() == QEvent::FocusIn) {
        d->textOnEntry[field] = edit->text();
        return false;
    }
    if (event->type() == QEvent::FocusOut) {
        // Leaving a field: a value outside its range becomes the nearest bound, and a changed
        // value is reported. The handler may show a message box (which takes the focus away
        // again), so a report in progress is not repeated.
        const int value = valueOf(edit);
        if (value >= 0 && (value > d->high[field] || value < d->low[field])) {
            const int bounded = std::clamp(value, d->low[field], d->high[field]);
            QApplication::beep();
            edit->setText(QString::number(bounded));
        }
        if (edit->text() != d->textOnEntry[field] && !d->notifying) {
            d->textOnEntry[field] = edit->text();
            if (d->fieldChanged) {
                d->notifying = true;
                d->fieldChanged(field, valueOf(edit));
                d->notifying = false;
            }
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress) {
        return false;
    }

    auto *key = static_cast<QKeyEvent *>(event);
    const bool noSelection = !edit->hasSelectedText();
    switch (key->key()) {
        case Qt::Key_Period:
        case Qt::Key_Space:
            if (!edit->text().isEmpty() && noSelection && field + 1 < kFields) {
                setFieldFocus(field + 1);
            }
            return true;
        case Qt::Key_Backspace:
            if (edit->cursorPosition() == 0 && noSelection && field > 0) {
                QLineEdit *previous = d->edits[field - 1];
                previous->setFocus(Qt::OtherFocusReason);
                previous->setCursorPosition(static_cast<int>(previous->text().size()));
                return true;
            }
            return false;
        case Qt::Key_Left:
            if (edit->cursorPosition() == 0 && noSelection && field > 0) {
                QLineEdit *previous = d->edits[field - 1];
                previous->setFocus(Qt::OtherFocusReason);
                previous->setCursorPosition(static_cast<int>(previous->text().size()));
                return true;
            }
            return false;
        case Qt::Key_Right:
            if (edit->cursorPosition() == edit->text().size() && noSelection &&
                field + 1 < kFields) {
                QLineEdit *next = d->edits[field + 1];
                next->setFocus(Qt::OtherFocusReason);
                next->setCursorPosition(0);
                return true;
            }
            return false;
        case Qt::Key_Home:
            d->edits[0]->setFocus(Qt::OtherFocusReason);
            d->edits[0]->setCursorPosition(0);
            return true;
        case Qt::Key_End:
            d->edits[kFields - 1]->setFocus(Qt::OtherFocusReason);
            d->edits[kFields - 1]->setCursorPosition(
                static_cast<int>(d->edits[kFields - 1]->text().size()));
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Delete:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return false;
        default:
            break;
    }
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;  // shortcuts (copy, paste, mnemonics) pass
    }
    const QString typed = key->text();
    if (typed.isEmpty()) {
        return false;
    }
    if (typed.size() == 1 && typed[0].isDigit() && typed[0].unicode() < 128) {
        // A full field with the cursor at its end passes the digit on to the next field.
        if (edit->text().size() == 3 && noSelection && edit->cursorPosition() == 3 &&
            field + 1 < kFields) {
            setFieldFocus(field + 1);
            QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), typed);
            QApplication::sendEvent(d->edits[field + 1], &copy);
            return true;
        }
        return false;
    }
    QApplication::beep();
    return true;  // only digits go into a field
}

void IpAddressEdit::paintEvent(QPaintEvent *) {
    // The whole control is framed like one line edit; the fields inside have no frame.
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (hasFocus() || isAncestorOf(QApplication::focusWidget())) {
        option.state |= QStyle::State_HasFocus;
    }
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
}

void IpAddressEdit::changeEvent(QEvent *event) {
    if (event->type() == QEvent::EnabledChange) {
        // Disabled, the whole control greys like an edit does, dots included.
        setBackgroundRole(isEnabled() ? QPalette::Base : QPalette::Window);
    }
    QWidget::changeEvent(event);
}

}  // namespace pui
