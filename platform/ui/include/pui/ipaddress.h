// An IPv4 address field: four number fields 0-255 separated by dots, each of which may be
// blank, in one control.
//
// Behaves as the address control of the platform it replaces:
//   - digits only; a field takes at most three digits, and a value above the field's range is
//     set to the range's top (with a beep) when the field is left;
//   - a third digit, '.' or Space moves on to the next field (a '.' in an empty field does
//     nothing); Backspace in an empty field, and Left/Right at a field's edge, move to the
//     neighbouring field; Home/End go to the first/last field;
//   - a field that is left blank reads as 0, but blank is not 0 for fieldCount() and isBlank();
//   - values are 32-bit in host order, first octet most significant.
// Notices (callbacks, called on the UI thread):
//   - fieldChanged(field, value): when a field's value has changed and the user leaves the
//     field or the control (value -1 when the field is blank); the handler may call
//     setFieldValue() and show a message box;
//   - changed(): after every change of any field's text, by the user or by the program.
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

    void setFieldChangedHandler(std::function<void(int field, int value)> handler);
    void setChangedHandler(std::function<void()> handler);

    // Registers kIpAddressClass with the dialog builder (idempotent).
    static void registerClass();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Private;
    Private *d;
};

}  // namespace pui
