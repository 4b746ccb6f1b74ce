// An IPv4 address field: four number fields 0-255 separated by dots, each of which may be
// blank, in one control.
//
// Behaves as the address control of the platform it replaces:
//   - digits only; a field takes at most three digits;
//   - a value the user types outside a field's range (0-255 unless setFieldRange() narrows it)
//     is corrected to the nearest bound with a message ("300 is not a valid entry. Please
//     specify a value between 0 and 255.", exclamation icon) the moment it cannot be right any
//     more: at once when it is above the range, otherwise when the field is complete (third
//     digit) or left; the focus then stays on that field with its text selected. Values set by
//     the program are not checked against a narrowed range;
//   - every read (address(), fieldValue(), fieldCount(), isBlank(), text()) first does what
//     leaving the field would (applyPendingInput()), so what is read is always what the fields
//     show, whichever way the read was reached (Enter, a default button, a mnemonic);
//   - a third digit, '.' or Space moves on to the next field (a '.' in an empty field does
//     nothing); Backspace in an empty field, and Left/Right at a field's edge, move to the
//     neighbouring field; Home/End go to the first/last field; with Shift, Home, End and the
//     arrows select within the field;
//   - entering a field (by click, keyboard or program) selects its text;
//   - a field that is left blank reads as 0, but blank is not 0 for fieldCount() and isBlank();
//   - values are 32-bit in host order, first octet most significant.
// Notices (callbacks, called on the UI thread):
//   - fieldChanged(field, value): when a field's value has changed and the user leaves the
//     field or the control, or a read applies the pending input (value -1 when the field is
//     blank); the handler may call setFieldValue() and show a message box;
//   - changed(): after every change of any field's text, by the user or by the program; reads
//     made inside it see the fields as they are, unchecked.
// Screen readers see one editable text whose text and value are the dotted address (no value
// interface: an address is no number to step); each field is named by the control's label and
// its place ("IP Address, field 1 of 4") and labelled by the control's label.
// Dialog templates make it as a Custom control of class kIpAddressClass.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class QLineEdit;

namespace pui {

inline constexpr const char *kIpAddressClass = "SysIPAddress32";

class IpAddressEdit : public QWidget {
public:
    explicit IpAddressEdit(QWidget *parent = nullptr);
    ~IpAddressEdit() override;

    // The address in host order (blank fields read 0); returns the number of fields that are
    // not blank (0-4).
    int address(std::uint32_t &hostOrder) const;
    std::uint32_t address() const;
    void setAddress(std::uint32_t hostOrder);
    void setAddress(int first, int second, int third, int fourth);
    // Makes every field blank.
    void clearAddress();
    bool isBlank() const;
    // Number of fields that are not blank.
    int fieldCount() const;

    // One field (0-3): its value, -1 when blank; setting -1 blanks it.
    int fieldValue(int field) const;
    void setFieldValue(int field, int value);
    // The allowed range of one field (default 0-255).
    void setFieldRange(int field, int low, int high);
    // Puts the keyboard focus into one field (selecting its text).
    void setFieldFocus(int field);
    QLineEdit *fieldEdit(int field) const;

    // The dotted text ("10.0.0.5"; blank fields are empty: "10..0.").
    QString text() const;

    // Checks every field the user has typed into and not yet left (correcting a value outside
    // its range, with the message) and reports a pending change, as leaving the field would.
    // Returns true when that changed what a field shows: a caller about to act on the value
    // (Save, Next) can stay and let the user see the corrected value.
    bool applyPendingInput();

    void setFieldChangedHandler(std::function<void(int field, int value)> handler);
    void setChangedHandler(std::function<void()> handler);
    // Replaces the message for a value outside a field's range: handler(field, value typed,
    // low, high), called when the field already shows the corrected value; afterwards the
    // focus returns to that field.
    void setRangeMessageHandler(
        std::function<void(int field, int value, int low, int high)> handler);
    // The caption of the control's own message box (default: the title of its window).
    void setMessageCaption(const QString &caption);

    // Registers kIpAddressClass with the dialog builder (idempotent).
    static void registerClass();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    friend class AccessibleIpAddress;
    struct Private;
    Private *d;
};

}  // namespace pui
