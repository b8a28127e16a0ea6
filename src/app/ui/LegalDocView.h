#pragma once

#include "base/Machine.h"

#include <QString>
#include <QTextBrowser>

namespace quorvane {

// Where the documents can be read when the copy inside the application cannot be loaded.
inline constexpr const char* legalDocumentsAddress = "https://quorvane.example/legal";

// One of the application's own documents ("Licence Terms", "Privacy Notice"), from its
// resources, in its version for the watched machine's kind ("Licence Terms (Linux)" on a Linux
// computer); a pointer to the web copy when it cannot be loaded.
class LegalDocView : public QTextBrowser {
    Q_OBJECT
public:
    explicit LegalDocView(const QString& fileBase, Machine::Kind kind = Machine::Kind::mac,
                          QWidget* parent = nullptr);

    // The document's Markdown text for the machine's kind; empty when there is no such document.
    static QString documentText(const QString& fileBase, Machine::Kind kind = Machine::Kind::mac);
};

} // namespace quorvane
