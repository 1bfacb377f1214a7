#pragma once
// Window structures as data: a table of controls in dialog units, turned into widgets by one
// builder. Code and tests find a control by its number.
#include "ui/contrast.h"

#include <QColor>
#include <QKeySequence>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QFont;
class QIcon;
class QLabel;

namespace qb {

struct FontSpec {
    QString face = QStringLiteral("MS Sans Serif");
    int points = 8;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

// The Qt font for a face the layouts name ("MS Sans Serif" maps to the system's sans face; Arial,
// Times New Roman and Fixedsys to the Liberation faces Sans, Serif and Mono).
QFont makeFont(const FontSpec& spec);

enum class ControlKind {
    Button,  // QToolButton with icon; text is its accessible name (and tip when none is given)
    Prompt,  // static text (QLabel); labels the control it stands before or above (mnemonic, name)
    Display, // text shown from a field (QLabel, plain text); the window sets it
    Image,   // a named icon or picture (QLabel)
    Entry,   // one-line entry (QLineEdit); maxChars cuts typed input and sets the natural width
    Memo,    // multi-line entry (QPlainTextEdit); maxChars cuts typed and pasted input
    Box,     // filled rectangle (progress bars)
    Check,   // check box (QCheckBox) with its text; Space toggles it
    Custom,  // made by `make` (lists); a text names its role ("projects")
};

struct ControlSpec {
    int number = 0; // 0: a control nothing addresses (a frame, a bar's track); not found by number
    ControlKind kind = ControlKind::Prompt;
    int x = 0, y = 0;
    int w = 0, h = 0; // 0: natural size
    QString text;
    QString icon;                 // "ADD.ICO"
    QKeySequence key;             // Button: presses it from anywhere in the window, unless the button is hidden
    QString tip;                  // tool tip; a Button without one shows its text
    QString status;               // status text ("Browsing Records"): the control's status tip
    QString accessibleName;       // what screen readers call it, where its text or prompt says too little
    std::optional<FontSpec> font; // default: the window's
    QColor color;                 // text colour; invalid: default
    QColor fill;                  // Box
    QColor border;                // Box; invalid: none
    bool hidden = false;
    int maxChars = 0;      // Entry, Memo: the picture width
    bool readOnly = false; // Entry, Memo: shows its text (selectable, read aloud) and takes no typing
    int fitGroup = 0;      // Prompt: texts of one group are drawn at one size when they must shrink to fit
    std::function<QWidget*(const ControlSpec&, QWidget*)> make; // Custom
};

// How Tab goes through a window: in reading order, or in the order of the control table (forms:
// their fields, then their buttons).
enum class TabOrder { Reading, Table };

struct WindowSpec {
    QString name; // "HELPIDS$BROWSEWINDOW"
    QString title;
    int w = 0, h = 0;             // inside size in dialog units
    std::optional<FontSpec> font; // default: "MS Sans Serif" 8
    QString icon;
    QString helpKeyword;       // F1 opens help here
    std::optional<QPoint> pos; // dialog units; default: the platform's
    bool statusBar = false;
    TabOrder tabOrder = TabOrder::Reading;
    std::vector<ControlSpec> controls;
};

// The whole text of an entry or a label that shows only part of it (its tool tip then), else empty.
QString cutTextTip(const QWidget* control);

// Pixels of a dialog-unit rectangle for a font: a horizontal unit is a quarter of the average
// character width, a vertical unit an eighth of the character height.
QRect dluToPixels(const QFont& font, const QRect& dlu);
QSize dluToPixels(const QFont& font, const QSize& dlu);

// A window built from its structure. Two controls with one number (other than 0) are a fault in the
// table: the builder refuses it (std::invalid_argument) before it builds anything.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(const WindowSpec& spec, QWidget* parent = nullptr);
    const WindowSpec& spec() const { return spec_; }
    QWidget* control(int number) const; // nullptr when there is none
    template <class W> W* controlAs(int number) const { return qobject_cast<W*>(control(number)); }
    const ControlSpec* controlSpec(int number) const; // the ControlSpec a control was built from
    void setStatusText(const QString& text);          // the status line, when the window has one
    QString statusText() const;

signals:
    // A close request (close box, Alt+F4, application ending); the window decides.
    void closeRequested();
    // The window became the active window.
    void activated();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;

private:
    WindowSpec spec_;
    std::map<int, QWidget*> controls_;
    QWidget* status_ = nullptr;
    bool closing_ = false;

public:
    // Close for real: after this the close event is accepted without asking.
    void closeNow();
};

// Builders for control tables, shared by every window.
namespace layout {
inline const QColor Navy(0, 0, 128);
inline const QColor Green(0, 128, 0);
inline const QColor Maroon(128, 0, 0);

FontSpec font(const char* face, int points, bool bold = true);
// A control of `kind` at (x, y), w x h dialog units (0: natural size); the caller fills in the rest.
ControlSpec control(int number, ControlKind kind, int x, int y, int w = 0, int h = 0);
// A button showing its icon; hidden buttons react only to their window's procedure.
ControlSpec button(int number, int x, int y, int w, int h, const QString& text, const QString& icon,
                   QKeySequence key = {}, bool hidden = false);
ControlSpec image(int number, int x, int y, const QString& icon);
// A Prompt or Display; no font: the window's.
ControlSpec text(int number, ControlKind kind, int x, int y, const QString& text, std::optional<FontSpec> font,
                 QColor color = {});
} // namespace layout

// The icon for a file name the layouts use ("ADD.ICO"): the desktop theme's, else our own drawing.
// A name that is not one of ours is tried as a picture file; a null icon when that fails too.
QIcon namedIcon(const QString& icoName);
// Every icon name the layouts use.
QStringList namedIconNames();
// Shows an icon name or picture file in an Image control, at `size` pixels (empty: natural size).
void setImage(QLabel* label, const QString& icoName, const QSize& size = {});

} // namespace qb
