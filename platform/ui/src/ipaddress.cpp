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
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>

#include "pui/dialog.h"
#include "pui/messagebox.h"

namespace pui {

namespace {

constexpr int kFields = 4;

int valueOf(const QLineEdit *edit) {
    const QString text = edit->text();
    if (text.isEmpty()) {
        return -1;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : -1;
}

// The focus going to a message box, a menu or another window, or coming back with the window:
// no field is entered or left.
bool isWindowFocusChange(const QEvent *event) {
    const Qt::FocusReason reason = static_cast<const QFocusEvent *>(event)->reason();
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

}  // namespace

struct IpAddressEdit::Private {
    explicit Private(IpAddressEdit *owner) : q(owner) {}

    IpAddressEdit *q;
    std::array<QLineEdit *, kFields> edits{};
    std::array<QLabel *, kFields - 1> dots{};
    std::array<int, kFields> low{0, 0, 0, 0};
    std::array<int, kFields> high{255, 255, 255, 255};
    // The field's text when it got the focus: a field changed when it is left with another.
    std::array<QString, kFields> textOnEntry;
    // Typed into by the user since the field was last checked against its range.
    std::array<bool, kFields> edited{};
    // A field given the focus by a mouse press: that press selects the field's text instead of
    // placing the caret.
    std::array<bool, kFields> selectOnPress{};
    std::function<void(int, int)> fieldChanged;
    std::function<void()> changed;
    std::function<void(int, int, int, int)> rangeMessage;
    QString caption;
    // A check, its message box or a change report is running: the focus changes and reads it
    // causes do not start another one.
    bool busy = false;
    // Inside the changed() notice, which comes with every keystroke: reads there see the text as
    // it is, so that a field being typed is not checked before it is complete.
    int inChangedNotice = 0;

    void showRangeMessage(int field, int value) {
        if (rangeMessage) {
            rangeMessage(field, value, low[field], high[field]);
            return;
        }
        QWidget *owner = q->window();
        const QString text =
            QStringLiteral("%1 is not a valid entry. Please specify a value between %2 and %3.")
                .arg(value)
                .arg(low[field])
                .arg(high[field]);
        messageBox(owner, text, caption.isEmpty() ? owner->windowTitle() : caption,
                   kMbOk | kMbIconExclamation);
    }

    // What completing or leaving a field does: a value the user typed outside the field's range
    // becomes the nearest bound (shown first, then the message), the focus stays on (returns to)
    // that field with its text selected, and a changed value is reported. Returns true when the
    // field's text changed here (by the correction or by the report's handler).
    bool commit(int field) {
        if (busy) {
            return false;
        }
        QLineEdit *edit = edits[field];
        const QString before = edit->text();
        busy = true;
        const int value = valueOf(edit);
        const bool check = unchecked(field);
        edited[field] = false;
        if (check && value >= 0 && (value < low[field] || value > high[field])) {
            edit->setText(QString::number(std::clamp(value, low[field], high[field])));
            showRangeMessage(field, value);
            q->setFieldFocus(field);
        }
        if (edit->text() != textOnEntry[field]) {
            textOnEntry[field] = edit->text();
            if (fieldChanged) {
                fieldChanged(field, valueOf(edit));
            }
        }
        busy = false;
        return edit->text() != before;
    }

    // Typed into since its last check, or holding more than an octet (filled through its line
    // edit's own setText): commit() checks it against its range.
    bool unchecked(int field) const { return edited[field] || valueOf(edits[field]) > 255; }

    // Before a read: every field typed into and not yet checked is checked now.
    bool settle() {
        if (busy || inChangedNotice > 0) {
            return false;
        }
        bool changedAny = false;
        for (int i = 0; i < kFields; ++i) {
            if (unchecked(i)) {
                changedAny = commit(i) || changedAny;
            }
        }
        return changedAny;
    }

    QString rawText() const {
        QStringList parts;
        for (const QLineEdit *edit : edits) {
            parts << edit->text();
        }
        return parts.join(QLatin1Char('.'));
    }
    // Where field i starts in the dotted text.
    int fieldOffset(int field) const {
        int offset = 0;
        for (int i = 0; i < field; ++i) {
            offset += static_cast<int>(edits[i]->text().size()) + 1;
        }
        return offset;
    }
    // The field that holds a position of the dotted text (a dot belongs to the field before
    // it), and the position within it.
    std::pair<int, int> fieldAt(int offset) const {
        int start = 0;
        for (int i = 0; i < kFields; ++i) {
            const int size = static_cast<int>(edits[i]->text().size());
            if (offset <= start + size || i == kFields - 1) {
                return {i, std::clamp(offset - start, 0, size)};
            }
            start += size + 1;
        }
        return {kFields - 1, 0};
    }
    int focusedField() const {
        for (int i = 0; i < kFields; ++i) {
            if (edits[i]->hasFocus()) {
                return i;
            }
        }
        return -1;
    }
};

// The accessibility view: one editable text whose value is the dotted address, with the text
// interface over that dotted text; its four fields are its children. No value interface: an
// address is no number, and an assistive tool would offer to step it up and down. What it
// reports is what the fields show: reading it never checks or corrects a field (that could show a
// message box inside a screen reader's call).
class AccessibleIpAddress : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleIpAddress(IpAddressEdit *edit)
        : QAccessibleWidget(edit, QAccessible::EditableText), d(edit->d) {}

    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface *>(this);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return d->rawText();
        }
        if (t == QAccessible::Name) {
            QString name = QAccessibleWidget::text(t);
            return name.isEmpty() ? QStringLiteral("IP address") : name;
        }
        return QAccessibleWidget::text(t);
    }

    // Text: the dotted text; caret and selection are those of the field being edited.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = 0;
        const int field = d->focusedField();
        if (selectionIndex != 0 || field < 0 || !d->edits[field]->hasSelectedText()) {
            return;
        }
        const int start = d->fieldOffset(field) + d->edits[field]->selectionStart();
        *startOffset = start;
        *endOffset = start + static_cast<int>(d->edits[field]->selectedText().size());
    }
    int selectionCount() const override {
        const int field = d->focusedField();
        return field >= 0 && d->edits[field]->hasSelectedText() ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int) override {
        for (QLineEdit *edit : d->edits) {
            edit->deselect();
        }
    }
    void setSelection(int, int startOffset, int endOffset) override {
        // Within one field only, as a user can select.
        const auto [field, start] = d->fieldAt(std::min(startOffset, endOffset));
        const auto [lastField, end] = d->fieldAt(std::max(startOffset, endOffset));
        QLineEdit *edit = d->edits[field];
        edit->setSelection(
            start, (lastField == field ? end : static_cast<int>(edit->text().size())) - start);
    }
    int cursorPosition() const override {
        const int field = d->focusedField();
        return field < 0 ? 0 : d->fieldOffset(field) + d->edits[field]->cursorPosition();
    }
    void setCursorPosition(int position) override {
        const auto [field, inField] = d->fieldAt(position);
        if (widget()->isAncestorOf(QApplication::focusWidget())) {
            d->edits[field]->setFocus(Qt::OtherFocusReason);
        }
        d->edits[field]->setCursorPosition(inField);
    }
    QString text(int startOffset, int endOffset) const override {
        const QString all = d->rawText();
        startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        endOffset = endOffset < 0
                        ? static_cast<int>(all.size())
                        : std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(d->rawText().size()); }
    QRect characterRect(int offset) const override {
        const auto [field, inField] = d->fieldAt(offset);
        QLineEdit *edit = d->edits[field];
        const QRect local = edit->rect();
        return QRect(edit->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint &point) const override {
        for (int i = 0; i < kFields; ++i) {
            QLineEdit *edit = d->edits[i];
            const QPoint local = edit->mapFromGlobal(point);
            if (edit->rect().contains(local)) {
                return d->fieldOffset(i) + edit->cursorPositionAt(local);
            }
        }
        return -1;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        (void)offset;
        return {};
    }

private:
    IpAddressEdit::Private *d;
};

namespace {

// One field, as a screen reader meets it when it gets the focus: named by the control's label
// and its place ("IP Address, field 1 of 4"), labelled by what labels the control, with the
// text interface over the field's own digits.
class AccessibleIpField : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    AccessibleIpField(QLineEdit *field, IpAddressEdit *owner, int index)
        : QAccessibleWidget(field, QAccessible::EditableText), m_owner(owner), m_index(index) {}

    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface *>(this);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return edit()->text();
        }
        if (t == QAccessible::Name) {
            QString label;
            if (QAccessibleInterface *control = QAccessible::queryAccessibleInterface(m_owner)) {
                label = control->text(QAccessible::Name);
            }
            label.remove(QLatin1Char('&'));
            label = label.trimmed();
            while (label.endsWith(QLatin1Char(':'))) {
                label.chop(1);
            }
            return QStringLiteral("%1, field %2 of %3")
                .arg(label.trimmed())
                .arg(m_index + 1)
                .arg(kFields);
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.selectableText = true;
        return s;
    }

    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        auto found = QAccessibleWidget::relations(match);
        if (match & QAccessible::Label) {
            if (QAccessibleInterface *control = QAccessible::queryAccessibleInterface(m_owner)) {
                found += control->relations(QAccessible::Label);
            }
        }
        return found;
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && edit()->hasSelectedText()) {
            *startOffset = edit()->selectionStart();
            *endOffset = *startOffset + static_cast<int>(edit()->selectedText().size());
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int startOffset, int endOffset) override {
        edit()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        const QString all = edit()->text();
        startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        endOffset = endOffset < 0
                        ? static_cast<int>(all.size())
                        : std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(edit()->text().size()); }
    QRect characterRect(int) const override {
        return QRect(edit()->mapToGlobal(QPoint(0, 0)), edit()->size());
    }
    int offsetAtPoint(const QPoint &point) const override {
        const QPoint local = edit()->mapFromGlobal(point);
        return edit()->rect().contains(local) ? edit()->cursorPositionAt(local) : -1;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *startOffset, int *endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    QLineEdit *edit() const { return static_cast<QLineEdit *>(widget()); }

    IpAddressEdit *m_owner;
    int m_index;
};

QAccessibleInterface *accessibleFactory(const QString &, QObject *object) {
    if (auto *edit = dynamic_cast<IpAddressEdit *>(object)) {
        return new AccessibleIpAddress(edit);
    }
    if (auto *field = qobject_cast<QLineEdit *>(object)) {
        if (auto *owner = dynamic_cast<IpAddressEdit *>(field->parentWidget())) {
            // Its place among the fields, from the children's order: it may be asked for while
            // the control is still making its fields.
            int index = 0;
            for (QObject *child : owner->children()) {
                if (child == field) {
                    return new AccessibleIpField(field, owner, index);
                }
                index += qobject_cast<QLineEdit *>(child) != nullptr ? 1 : 0;
            }
        }
    }
    return nullptr;
}

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget *parent) : QWidget(parent), d(new Private(this)) {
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
        // Tab leaves the whole control; the fields are reached by typing, arrows and clicks.
        edit->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        edit->installEventFilter(this);
        d->edits[i] = edit;
        layout->addWidget(edit, 1);
        QObject::connect(edit, &QLineEdit::textChanged, this, [this] {
            if (QAccessible::isActive()) {
                QAccessibleValueChangeEvent event(this, d->rawText());
                QAccessible::updateAccessibility(&event);
            }
            if (d->changed) {
                ++d->inChangedNotice;
                d->changed();
                --d->inChangedNotice;
            }
        });
        QObject::connect(edit, &QLineEdit::textEdited, this, [this, i](const QString &text) {
            d->edited[i] = true;
            const int value = valueOf(d->edits[i]);
            const bool complete = text.size() == 3;
            // A value above the range cannot come back into it with more digits: it is corrected
            // at once; one below it, when the field is complete (until then "0" may become "01").
            if (value > d->high[i] || (complete && value < d->low[i])) {
                d->commit(i);
                return;
            }
            // A third digit completes the field: go on to the next one.
            if (complete && d->edits[i]->cursorPosition() == 3 && i + 1 < kFields) {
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

IpAddressEdit::~IpAddressEdit() {
    delete d;
}

bool IpAddressEdit::applyPendingInput() {
    return d->settle();
}

int IpAddressEdit::address(std::uint32_t &hostOrder) const {
    hostOrder = address();
    return fieldCount();
}

std::uint32_t IpAddressEdit::address() const {
    d->settle();
    std::uint32_t value = 0;
    for (int i = 0; i < kFields; ++i) {
        // After settle() every field is within 0-255; the bound only keeps a field filled by
        // other means (its line edit's own setText) from spilling into its neighbour.
        const int v = valueOf(d->edits[i]);
        value = (value << 8) | static_cast<std::uint32_t>(std::clamp(v, 0, 255));
    }
    return value;
}

void IpAddressEdit::setAddress(std::uint32_t hostOrder) {
    setAddress(static_cast<int>((hostOrder >> 24) & 0xFF),
               static_cast<int>((hostOrder >> 16) & 0xFF),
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

bool IpAddressEdit::isBlank() const {
    return fieldCount() == 0;
}

int IpAddressEdit::fieldCount() const {
    d->settle();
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
    d->settle();
    return valueOf(d->edits[field]);
}

void IpAddressEdit::setFieldValue(int field, int value) {
    if (field < 0 || field >= kFields) {
        return;
    }
    const QString text = value < 0 ? QString() : QString::number(std::min(value, 255));
    d->edits[field]->setText(text);
    // A value set by the program is not a change made by the user, nor checked against the
    // field's range.
    d->textOnEntry[field] = text;
    d->edited[field] = false;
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
    d->settle();
    return d->rawText();
}

void IpAddressEdit::setFieldChangedHandler(std::function<void(int, int)> handler) {
    d->fieldChanged = std::move(handler);
}

void IpAddressEdit::setChangedHandler(std::function<void()> handler) {
    d->changed = std::move(handler);
}

void IpAddressEdit::setRangeMessageHandler(std::function<void(int, int, int, int)> handler) {
    d->rangeMessage = std::move(handler);
}

void IpAddressEdit::setMessageCaption(const QString &caption) {
    d->caption = caption;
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
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // The focus coming back with the window (after a message box, a menu, another window)
        // is no new entry: a change made before is still reported when the field is left.
        if (!isWindowFocusChange(event)) {
            d->textOnEntry[field] = edit->text();
            // Entering a field selects its text, so what is typed replaces it ("0" does not
            // become "010" when "10" is typed after a click).
            edit->selectAll();
            d->selectOnPress[field] = reason == Qt::MouseFocusReason;
        }
        return false;
    }
    if (event->type() == QEvent::FocusOut) {
        // Leaving a field checks and reports it (commit). Losing the focus to a message box,
        // a menu or another window is not leaving it; a check or report in progress (its
        // message box takes the focus away) is not started again.
        d->selectOnPress[field] = false;
        if (!isWindowFocusChange(event)) {
            d->commit(field);
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // The press that gave the field the focus keeps the selection made on entry instead of
        // placing the caret; later presses in the field place it as usual.
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
            (d->selectOnPress[field] || !edit->hasFocus())) {
            d->selectOnPress[field] = false;
            if (!edit->hasFocus()) {
                edit->setFocus(Qt::MouseFocusReason);
            }
            edit->selectAll();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto *key = static_cast<QKeyEvent *>(event);
    d->selectOnPress[field] = false;
    const bool noSelection = !edit->hasSelectedText();
    // With Shift, Home, End and the arrows select within the field (the line edit's own
    // handling) instead of moving to another field.
    const bool shift = (key->modifiers() & Qt::ShiftModifier) != 0;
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
            if (!shift && edit->cursorPosition() == 0 && noSelection && field > 0) {
                QLineEdit *previous = d->edits[field - 1];
                previous->setFocus(Qt::OtherFocusReason);
                previous->setCursorPosition(static_cast<int>(previous->text().size()));
                return true;
            }
            return false;
        case Qt::Key_Right:
            if (!shift && edit->cursorPosition() == edit->text().size() && noSelection &&
                field + 1 < kFields) {
                QLineEdit *next = d->edits[field + 1];
                next->setFocus(Qt::OtherFocusReason);
                next->setCursorPosition(0);
                return true;
            }
            return false;
        case Qt::Key_Home:
            if (shift) {
                return false;
            }
            d->edits[0]->setFocus(Qt::OtherFocusReason);
            d->edits[0]->setCursorPosition(0);
            return true;
        case Qt::Key_End:
            if (shift) {
                return false;
            }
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
