// SHA-256 of data given in pieces (libsodium), for the release manifest.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, qint64 size);
    // The 32 bytes of the hash; the object is spent afterwards.
    QByteArray result();

    // The hash of a whole file read in pieces, and its size; empty when it cannot be read.
    static QByteArray ofFile(const QString& path, qint64* size = nullptr);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
