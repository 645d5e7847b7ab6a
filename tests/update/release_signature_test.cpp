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

// Gives each test a temporary folder of its own, because GoogleTest builds a new fixture object
// per test. The folder and the keys in it are deleted with the object.
class ReleaseSignatureTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no key is written to a path
    // made from an invalid folder.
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
    // The folder "keys" does not exist yet, so the call has to create it as well as the two files.
    const KeyPairFiles files = ReleaseSignature::writeKeyPair(path(QStringLiteral("keys/new")));
    ASSERT_TRUE(files.ok) << qPrintable(files.error);
    // Masks out the owner's bits and compares the rest with the empty set: group and others may
    // neither read nor write the secret key.
    EXPECT_EQ(QFileInfo(files.secret_path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                                            | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(QFileInfo(files.secret_path).permissions() & QFileDevice::ReadOwner);
    const auto sk = ReleaseSignature::readKeyFile(files.secret_path, ReleaseSignature::SECRET_KEY_BYTES);
    const auto pk = ReleaseSignature::readKeyFile(files.public_path, ReleaseSignature::PUBLIC_KEY_BYTES);
    // Both results are optional and are dereferenced below, so the test has to stop here if either
    // file could not be read.
    ASSERT_TRUE(sk && pk);
    // The pair belongs together: the public key is the secret key's second half in libsodium.
    EXPECT_EQ(sk->right(32), *pk);

    const QByteArray before = readAll(files.secret_path);
    // The same base name a second time must fail and leave the bytes on disk as they were; a
    // replaced secret key could not be recovered.
    const KeyPairFiles again = ReleaseSignature::writeKeyPair(path(QStringLiteral("keys/new")));
    EXPECT_FALSE(again.ok);
    EXPECT_FALSE(again.error.isEmpty());
    EXPECT_EQ(readAll(files.secret_path), before);
}

TEST_F(ReleaseSignatureTest, SignedBytesVerifyAndEveryChangeIsRefused)
{
    const TestKeys keys = TestKeys::make();
    const TestKeys other = TestKeys::make();
    // The length is given because the text holds a zero byte: 14 letters and a space between them,
    // then \0, \x01 and \xff make 17. Without it the array would end at the zero. Repeated 100
    // times this is 1,700 bytes.
    const QByteArray content = QByteArray("manifest bytes\0\x01\xff", 17).repeated(100);

    const QByteArray sig = ReleaseSignature::signBytes(content, keys.secret_key);
    ASSERT_EQ(sig.size(), ReleaseSignature::SIGNATURE_BYTES);
    // The same signature libsodium gives for the bytes (Ed25519 signatures are deterministic).
    EXPECT_EQ(sig, QByteArray::fromStdString(keys.sign(content.toStdString())));
    EXPECT_TRUE(ReleaseSignature::verifyBytes(content, sig, keys.public_key));
    EXPECT_FALSE(ReleaseSignature::verifyBytes(content, sig, other.public_key));

    QByteArray flipped = sig;
    // Flipping one bit by XOR changes the byte whatever its value was, which a fixed new value
    // could not promise for a random key.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    QByteArray changed = content;
    // Byte 500 is offset 7 of the thirtieth copy (29 * 17 = 493), the letter t, so writing X is a
    // real change.
    changed[500] = 'X';
    EXPECT_FALSE(ReleaseSignature::verifyBytes(content, flipped, keys.public_key));
    // One byte short here and one byte too long in the next line: the length must be exactly 64,
    // and extra bytes are not ignored.
    EXPECT_FALSE(ReleaseSignature::verifyBytes(content, sig.left(63), keys.public_key));
    EXPECT_FALSE(ReleaseSignature::verifyBytes(content, sig + "x", keys.public_key));
    EXPECT_FALSE(ReleaseSignature::verifyBytes(content, sig, keys.public_key.left(31)));
    EXPECT_FALSE(ReleaseSignature::verifyBytes(content, QByteArray(), keys.public_key));
    // One byte more, one byte less, and the same length with one byte changed.
    for (const QByteArray& c : {content + "!", content.left(content.size() - 1), changed})
        EXPECT_FALSE(ReleaseSignature::verifyBytes(c, sig, keys.public_key));

    // Empty bytes can be signed and verified too; a public key is no secret key.
    EXPECT_TRUE(ReleaseSignature::verifyBytes(QByteArray(), ReleaseSignature::signBytes(QByteArray(), keys.secret_key), keys.public_key));
    // A public key has 32 bytes where signing needs 64. Failure is reported as an empty array,
    // which verifyBytes() refuses as a signature above.
    EXPECT_TRUE(ReleaseSignature::signBytes(content, keys.public_key).isEmpty());
}

TEST_F(ReleaseSignatureTest, KeyTextIsBase64OrHex)
{
    const TestKeys keys = TestKeys::make();
    EXPECT_EQ(ReleaseSignature::parseKey(keys.public_key.toBase64(), 32), keys.public_key);
    // Blanks and a line end around the key are accepted, and so are upper-case hex digits, as a
    // key pasted or read from a text file may have them.
    EXPECT_EQ(ReleaseSignature::parseKey("  " + keys.public_key.toHex().toUpper() + "\r\n", 32), keys.public_key);
    // The second argument is the number of bytes the key must have, so a well-formed key of
    // another size is refused.
    EXPECT_FALSE(ReleaseSignature::parseKey(keys.public_key.toBase64(), 64));
    // Replaces the first four characters and keeps the length, so the refusal must come from
    // characters that belong to neither base64 nor hex and not from the length of the text.
    EXPECT_FALSE(ReleaseSignature::parseKey("@@@@" + keys.public_key.toBase64().mid(4), 32));
    EXPECT_FALSE(ReleaseSignature::parseKey(QByteArray(), 32));
    // With one digit missing the text is no whole number of hex bytes, and read as base64 it would
    // not give 32 bytes either.
    EXPECT_FALSE(ReleaseSignature::parseKey(keys.public_key.toHex().left(63), 32));
}

} // namespace
