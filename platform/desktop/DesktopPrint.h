#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

/// Printing through the desktop's print portal: its dialog chooses the printer and the paper,
/// the application lays its document out on that paper as a PDF, and the portal prints the PDF
/// with the settings chosen.
class DesktopPrint
{
public:
    enum class Outcome {
        done,
        cancelled,
        /// The desktop's dialog or its print service failed.
        failed,
        /// No portal answered for printing: the caller shows a dialog of its own.
        unavailable,
    };

    /// The paper as the desktop's dialog set it up, in millimetres; a width or height of 0 where
    /// it said nothing of it.
    struct Paper
    {
        double widthMillimeters = 0;
        double heightMillimeters = 0;
        double marginTop = 0;
        double marginBottom = 0;
        double marginLeft = 0;
        double marginRight = 0;
        bool landscape = false;
    };

    struct Prepared
    {
        Outcome outcome = Outcome::unavailable;
        Paper paper;
        /// Names the settings chosen for the print that follows.
        quint32 token = 0;
    };

    /// Shows the desktop's print dialog and waits for the user's choice.
    static QCoro::Task<Prepared> preparePrint(QString title, QString parentWindow);
    /// Hands the portal `pdf` to print with the settings `token` names.
    static QCoro::Task<Outcome> print(QString title, QByteArray pdf, quint32 token, QString parentWindow);
};

} // namespace halvic
