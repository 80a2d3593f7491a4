/*
 * Translates between QClipboard's QMimeData and standard strings and bytes. Reads fetch the
 * current mime data anew on each call and cache nothing; writes build a new QMimeData that
 * replaces the whole content. One signal connection, made in the constructor, forwards changes to
 * whichever handler is set at that moment.
 */
#include "Velvane/platform/qt/QtClipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace velvane {

// Keeps the Qt connection type out of the header, which needs just a forward declaration.
struct QtClipboard::Connection {
    QMetaObject::Connection changed;
};

QtClipboard::QtClipboard() : clipboard_(QGuiApplication::clipboard()), connection_(std::make_unique<Connection>()) {
    // Only the clipboard filled by copy, not the selection. Qt signals our own writes from inside
    // setMimeData, so the signal for a write comes before the write returns.
    connection_->changed = QObject::connect(clipboard_, &QClipboard::dataChanged, [this] {
        // Changes that come before a handler is set are dropped.
        if (onChanged_) onChanged_();
    });
}

// The lambda captures this and was connected without a context object, so Qt would go on calling
// it after destruction.
QtClipboard::~QtClipboard() { QObject::disconnect(connection_->changed); }

void QtClipboard::setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

std::vector<std::string> QtClipboard::types() {
    std::vector<std::string> result;
    if (const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard)) {
        for (const QString& format : mime->formats()) result.push_back(format.toStdString());
    }
    return result;
}

std::optional<ombrel::Bytes> QtClipboard::data(const std::string& type) {
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    if (!mime) return std::nullopt;
    const QString format = QString::fromStdString(type);
    if (!mime->hasFormat(format)) return std::nullopt;
    const QByteArray bytes = mime->data(format);
    // Empty data counts as absent, so a type listed by types() can still give no value here.
    if (bytes.isEmpty()) return std::nullopt;
    return ombrel::Bytes(bytes.begin(), bytes.end());
}

std::optional<std::string> QtClipboard::text() {
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    if (!mime || !mime->hasText()) return std::nullopt;
    return mime->text().toStdString();
}

void QtClipboard::writeText(const std::string& text) {
    auto* mime = new QMimeData;
    mime->setText(QString::fromStdString(text));
    clipboard_->setMimeData(mime, QClipboard::Clipboard); // the clipboard takes ownership
}

void QtClipboard::writeItems(const std::vector<Item>& items) {
    // All items go into one object, because a second setMimeData would replace the first. A type
    // that occurs twice keeps its last bytes.
    auto* mime = new QMimeData;
    for (const auto& [type, bytes] : items) {
        mime->setData(QString::fromStdString(type),
                      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    }
    clipboard_->setMimeData(mime, QClipboard::Clipboard);
}

} // namespace velvane
