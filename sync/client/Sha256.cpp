/*
 * Computes digests with Qt's one-shot hash over bytes already in memory.
 */
#include "sync/client/Sha256.h"

#include <QCryptographicHash>

namespace inkslate {

std::string sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

}  // namespace inkslate
