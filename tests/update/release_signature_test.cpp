// Release keys and signatures: the key files, signing, and what verification refuses.
#include "update/release_signature.h"

#include "qt_printers.h"
#include "test_files.h"
#include "test_release.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ReleaseSignatureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_tmp.isValid()); }
    QString path(const QString& name) const { return QDir(m_tmp.path()).filePath(name); }
    QString writeFile(const QString& name, const QByteArray& content)
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }
    QTemporaryDir m_tmp;
};

TEST_F(ReleaseSignatureTest, KeygenWritesAPrivateSecretKeyAndNeverReplacesIt)
{
    const KeyPairFiles files = ReleaseSignature::writeKeyPair(path(QStringLiteral("keys/new")));
    ASSERT_TRUE(files.ok) << qPrintable(files.error);
    EXPECT_EQ(QFileInfo(files.secret_path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                                            | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(QFileInfo(files.secret_path).permissions() & QFileDevice::ReadOwner);
    const auto sk = ReleaseSignature::readKeyFile(files.secret_path, ReleaseSignature::SECRET_KEY_BYTES);
    const auto pk = ReleaseSignature::readKeyFile(files.public_path, ReleaseSignature::PUBLIC_KEY_BYTES);
    ASSERT_TRUE(sk && pk);
    // The pair belongs together: the public key is the secret key's second half in libsodium.
    EXPECT_EQ(sk->right(32), *pk);

    const QByteArray before = readAll(files.secret_path);
    const KeyPairFiles again = ReleaseSignature::writeKeyPair(path(QStringLiteral("keys/new")));
    EXPECT_FALSE(again.ok);
    EXPECT_FALSE(again.error.isEmpty());
    EXPECT_EQ(readAll(files.secret_path), before);
}

TEST_F(ReleaseSignatureTest, SignedProgramVerifiesAndEveryChangeIsRefused)
{
    const TestKeys keys = TestKeys::make();
    const TestKeys other = TestKeys::make();
    const QByteArray content = QByteArray("program bytes\0\x01\xff", 16).repeated(1000);
    const QString program = writeFile(QStringLiteral("app.AppImage"), content);

    ASSERT_EQ(ReleaseSignature::signFileToSig(program, keys.secret_key), QString());
    const QByteArray sig = readAll(program + ".sig");
    ASSERT_EQ(sig.size(), ReleaseSignature::SIGNATURE_BYTES);
    // The same signature libsodium gives for the bytes (Ed25519 signatures are deterministic).
    EXPECT_EQ(sig, QByteArray::fromStdString(keys.sign(content.toStdString())));
    EXPECT_TRUE(ReleaseSignature::verifyFileWithSig(program, keys.public_key));
    EXPECT_FALSE(ReleaseSignature::verifyFileWithSig(program, other.public_key));

    QByteArray flipped = sig;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    EXPECT_FALSE(ReleaseSignature::verifyFile(program, flipped, keys.public_key));
    EXPECT_FALSE(ReleaseSignature::verifyFile(program, sig.left(63), keys.public_key));
    EXPECT_FALSE(ReleaseSignature::verifyFile(program, sig + "x", keys.public_key));
    EXPECT_FALSE(ReleaseSignature::verifyFile(program, sig, keys.public_key.left(31)));
    EXPECT_FALSE(ReleaseSignature::verifyFile(path(QStringLiteral("missing")), sig, keys.public_key));
    EXPECT_FALSE(ReleaseSignature::verifyFile(m_tmp.path(), sig, keys.public_key));  // a folder

    // One byte more, one byte less, one byte changed.
    QByteArray changed = content;
    changed[5000] = 'X';
    for (const QByteArray& c : {content + "!", content.left(content.size() - 1), changed}) {
        writeFile(QStringLiteral("app.AppImage"), c);
        EXPECT_FALSE(ReleaseSignature::verifyFileWithSig(program, keys.public_key));
    }
    QFile::remove(program + ".sig");
    writeFile(QStringLiteral("app.AppImage"), content);
    EXPECT_FALSE(ReleaseSignature::verifyFileWithSig(program, keys.public_key));

    // An empty program can be signed and verified too.
    const QString empty = writeFile(QStringLiteral("empty"), QByteArray());
    ASSERT_EQ(ReleaseSignature::signFileToSig(empty, keys.secret_key), QString());
    EXPECT_TRUE(ReleaseSignature::verifyFileWithSig(empty, keys.public_key));
}

TEST_F(ReleaseSignatureTest, KeyTextIsBase64OrHex)
{
    const TestKeys keys = TestKeys::make();
    EXPECT_EQ(ReleaseSignature::parseKey(keys.public_key.toBase64(), 32), keys.public_key);
    EXPECT_EQ(ReleaseSignature::parseKey("  " + keys.public_key.toHex().toUpper() + "\r\n", 32), keys.public_key);
    EXPECT_FALSE(ReleaseSignature::parseKey(keys.public_key.toBase64(), 64));
    EXPECT_FALSE(ReleaseSignature::parseKey("@@@@" + keys.public_key.toBase64().mid(4), 32));
    EXPECT_FALSE(ReleaseSignature::parseKey(QByteArray(), 32));
    EXPECT_FALSE(ReleaseSignature::parseKey(keys.public_key.toHex().left(63), 32));
    EXPECT_FALSE(ReleaseSignature::signFile(writeFile(QStringLiteral("p"), "x"), keys.public_key).size());  // not a secret key
}

} // namespace
