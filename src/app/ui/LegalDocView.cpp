/*
 * Loads one of the application's Markdown documents from Qt resources and shows it in a text
 * browser. For any machine kind other than mac it loads the file named with " (Linux)" before
 * ".md". A file that can't be opened, or is empty, is replaced by a plain-text pointer to the web
 * copy.
 */
#include "ui/LegalDocView.h"
#include "ui/Windows.h"

#include <QFile>

namespace quorvane {

QString LegalDocView::documentText(const QString& fileBase, Machine::Kind kind) {
    const QString version = kind == Machine::Kind::mac ? QString() : QStringLiteral(" (Linux)");
    QFile file(QStringLiteral(":/documents/") + fileBase + version + QStringLiteral(".md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

LegalDocView::LegalDocView(const QString& fileBase, Machine::Kind kind, QWidget* parent)
    : QTextBrowser(parent) {
    setWindowTitle(fileBase);
    setAccessibleName(fileBase);
    setOpenExternalLinks(true);
    const QString text = documentText(fileBase, kind);
    if (text.isEmpty())
        setPlainText(QStringLiteral("This document couldn't be loaded. Read it at ") +
                     legalDocumentsAddress);
    else
        setMarkdown(text);
    document()->setDocumentMargin(18);
    resizeToFit(*this, QSize(620, 640));
    closeOnEscapeAndCtrlW(*this);
}

} // namespace quorvane
