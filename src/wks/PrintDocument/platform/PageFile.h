// A page file's content, mapped read-only: what the page decoders read, from a path or from a descriptor
// they were handed (the decoder helper opens no file of its own). Each reader takes its own view of the
// bytes, so that one reader's position is never another's.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>

namespace ImageDecoder {

class PageFile {
public:
    // The file at `path`, or the one open on `fd` (left open); null when it cannot be read.
    static std::shared_ptr<const PageFile> FromPath(const QString& path);
    static std::shared_ptr<const PageFile> FromDescriptor(int fd);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    // The bytes, without a copy (empty for an empty file); valid while this lives.
    QByteArray Bytes() const { return QByteArray::fromRawData(static_cast<const char*>(m_data), qsizetype(m_size)); }

private:
    PageFile(const void* data, size_t size) noexcept : m_data(data), m_size(size) {}
    const void* m_data;
    size_t m_size;
};

// Reads a content as a file is read: a position may pass the end, where reads return nothing.
class ContentReader {
public:
    explicit ContentReader(QByteArray content) : m_content(std::move(content)) {}
    qint64 size() const { return m_content.size(); }
    qint64 pos() const { return m_at; }
    bool seek(qint64 at)
    {
        if (at < 0)
            return false;
        m_at = at;
        return true;
    }
    qint64 read(char* out, qint64 max);
    QByteArray read(qint64 max);

private:
    QByteArray m_content;
    qint64 m_at = 0;
};

}  // namespace ImageDecoder
