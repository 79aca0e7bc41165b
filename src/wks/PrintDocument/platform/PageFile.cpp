/*
 * Maps a page file read-only from a path or an open descriptor, so that decoders read its bytes
 * without a copy, and lets a ContentReader read content the way a file is read. Each PageFile
 * unmaps its bytes when it is destroyed.
 */
#include "platform/PageFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <cstring>

namespace ImageDecoder {

std::shared_ptr<const PageFile> PageFile::FromDescriptor(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return nullptr;
    // An empty file gets no mapping, because mmap refuses a zero length.
    if (st.st_size == 0)
        return std::shared_ptr<const PageFile>(new PageFile(nullptr, 0));
    // A private read-only mapping: it counts against no data limit, and nothing written to the file
    // later can be taken for the decoder's own memory.
    void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    return std::shared_ptr<const PageFile>(new PageFile(p, size_t(st.st_size)));
}

std::shared_ptr<const PageFile> PageFile::FromPath(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto file = FromDescriptor(fd);
    ::close(fd);
    return file;
}

PageFile::~PageFile()
{
    if (m_data != nullptr)
        ::munmap(const_cast<void*>(m_data), m_size);
}

qint64 ContentReader::read(char* out, qint64 max)
{
    // A position at or past the end, or a max of zero or less, reads nothing. For example, with
    // size 10, position 8 and max 5, 2 bytes are read and the position becomes 10.
    const qint64 n = m_at >= size() || max <= 0 ? 0 : std::min(max, size() - m_at);
    if (n > 0)
        std::memcpy(out, m_content.constData() + m_at, size_t(n));
    m_at += n;
    return n;
}

QByteArray ContentReader::read(qint64 max)
{
    const qint64 n = m_at >= size() || max <= 0 ? 0 : std::min(max, size() - m_at);
    m_at += n;
    return n > 0 ? QByteArray(m_content.constData() + m_at - n, n) : QByteArray();
}

}  // namespace ImageDecoder
