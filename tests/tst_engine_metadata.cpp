// The document's XMP, EXIF and IPTC in its JPEG: written-by-us documents
// carrying each block, read back from the JPEG with exiftool field by field;
// malformed blocks left out while the JPEG is still written; the metadata
// left out on request; and an Adobe RGB document's own colours kept on
// request, read back through its profile.
#include "Engine.h"
#include "JpegFile.h"
#include "Metadata.h"
#include "PsdWriter.h"

#include <lcms2.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

namespace {

// Appends a 16-bit value high byte first. This big-endian order is what the "MM" TIFF header, IPTC
// record lengths and the resolution fields all need; 4000 becomes 0x0F 0xA0.
void Put16(QByteArray& bytes, uint16_t value) {
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xff));
}

// Writes a 32-bit big-endian value as two 16-bit halves, high half first, so 0x7fffff00 goes out
// as 7F FF FF 00.
void Put32(QByteArray& bytes, uint32_t value) {
    Put16(bytes, uint16_t(value >> 16));
    Put16(bytes, uint16_t(value & 0xffff));
}

// Always returns four bytes, so a SHORT built here stays inline in IfdBytes; 6 gives 00 06 00 00.
QByteArray Be16(uint16_t value) {
    QByteArray bytes;
    Put16(bytes, value);
    return bytes + QByteArray(2, '\0');  // left-justified in a value field
}

// Four big-endian bytes for a LONG value or an offset. The Exif IFD pointer is first built with 0
// and replaced once its offset is known.
QByteArray Be32(uint32_t value) {
    QByteArray bytes;
    Put32(bytes, value);
    return bytes;
}

// Eight bytes, numerator then denominator. Being longer than four, a RATIONAL always lands in its
// IFD's out-of-line area; Rational(720000, 10000) reads as 72.
QByteArray Rational(uint32_t numerator, uint32_t denominator) {
    return Be32(numerator) + Be32(denominator);
}

// --- EXIF: a big-endian TIFF structure ---

struct TiffEntry {
    // Written as given: IfdBytes neither sorts entries nor checks tags, which lets tests build
    // malformed or looping structures.
    uint16_t tag;
    uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    // Written verbatim into the entry. Only data's byte length decides whether the value goes
    // inline, never count, so a count can claim more than data holds.
    uint32_t count;
    QByteArray data;  // the value's bytes; more than 4 go out of line
};

// Serialises one IFD that the caller will place at offset at: the entry count, 12-byte entries,
// the next-IFD offset, then the out-of-line values. Offsets stored in entries are absolute from
// the TIFF header, so at must match where the caller really puts these bytes.
QByteArray IfdBytes(const std::vector<TiffEntry>& entries, uint32_t at, uint32_t next) {
    QByteArray ifd;
    QByteArray extra;
    // Out-of-line values start right after the fixed part: a 2-byte count, 12 bytes per entry and
    // a 4-byte next pointer. For the 10-entry IFD0 at offset 8 in Exif(), that is 8 + 2 + 120 + 4
    // = 134.
    const uint32_t extraAt = at + 2 + 12 * uint32_t(entries.size()) + 4;
    Put16(ifd, uint16_t(entries.size()));
    for (const TiffEntry& e : entries) {
        Put16(ifd, e.tag);
        Put16(ifd, e.type);
        Put32(ifd, e.count);
        if (e.data.size() <= 4) {
            // Values of up to four bytes sit in the entry itself, padded with zeros to fill its
            // field.
            ifd.append(e.data.leftJustified(4, '\0'));
        } else {
            // The entry stores where its value will land, reckoned from the bytes already queued,
            // so values follow the entries' order.
            Put32(ifd, extraAt + uint32_t(extra.size()));
            extra.append(e.data);
            if (extra.size() % 2 != 0) {
                extra.append('\0');
            }
        }
    }
    // Offset of the next IFD in the chain; 0 ends the chain.
    Put32(ifd, next);
    return ifd + extra;
}

QByteArray Ascii(const char* text) {
    // Appends the NUL terminator a TIFF ASCII value carries, so "Exif text" becomes 10 bytes and
    // goes out of line.
    return QByteArray(text) + '\0';
}

// IFD0 (Orientation 6, a resolution, artist and copyright), the Exif IFD
// (pixel size of another picture), and IFD1 with a thumbnail of the given
// size, none when 0.
QByteArray Exif(int thumbnailBytes) {
    // States 4000 by 3000 pixels and 72 dpi, far from the 24 by 16 document at 300 dpi, so the
    // tests can see the writer put in the JPEG's own facts. The Exif IFD pointer must stay the
    // last entry, because back() patches it below.
    std::vector<TiffEntry> ifd0{
        {0x0100, 3, 1, Be16(4000)},
        {0x0101, 3, 1, Be16(3000)},
        {0x010E, 2, 10, Ascii("Exif text")},
        {0x0112, 3, 1, Be16(6)},
        {0x011A, 5, 1, Rational(720000, 10000)},
        {0x011B, 5, 1, Rational(720000, 10000)},
        {0x0128, 3, 1, Be16(2)},
        {0x013B, 2, 11, Ascii("Exif Artist")},
        {0x8298, 2, 14, Ascii("Exif Copyright")},
        {0x8769, 4, 1, Be32(0)},
    };
    // Also states another picture's pixel size. All three values are inline, so this IFD has no
    // out-of-line area.
    std::vector<TiffEntry> exif{
        {0xA001, 3, 1, Be16(0xFFFF)}, {0xA002, 4, 1, Be32(4000)}, {0xA003, 4, 1, Be32(3000)}};
    // Measures IFD0 while the pointer is still a placeholder; the size depends on neither the
    // pointer's value nor the next offset. That gives 126 fixed bytes plus 54 bytes of values (10,
    // 8, 8, 12 and 16), 180 in all, so the Exif IFD starts at 188.
    const uint32_t exifAt = 8 + uint32_t(IfdBytes(ifd0, 8, 0).size());
    ifd0.back().data = Be32(exifAt);
    // Serialised at its final offset, 188, where it takes 2 + 3 * 12 + 4 = 42 bytes, so IFD1 would
    // start at 230.
    const QByteArray exifIfd = IfdBytes(exif, exifAt, 0);
    const uint32_t ifd1At = exifAt + uint32_t(exifIfd.size());
    // Big-endian TIFF header: the byte order mark, the magic 42, then offset 8 for IFD0, the same
    // offset IfdBytes was given.
    QByteArray tiff("MM\0\x2a", 4);
    Put32(tiff, 8);
    // IFD0 is serialised again, now with its real Exif pointer. It links on to IFD1 only when a
    // thumbnail is asked for; otherwise 0 ends the chain.
    tiff += IfdBytes(ifd0, 8, thumbnailBytes > 0 ? ifd1At : 0) + exifIfd;
    if (thumbnailBytes > 0) {
        // The thumbnail follows IFD1's three inline entries directly: 230 + 2 + 36 + 4 = 272 for
        // the sizes traced above.
        const uint32_t thumbnailAt = ifd1At + 2 + 3 * 12 + 4;
        tiff += IfdBytes({{0x0103, 3, 1, Be16(6)},
                          {0x0201, 4, 1, Be32(thumbnailAt)},
                          {0x0202, 4, 1, Be32(uint32_t(thumbnailBytes))}},
                         ifd1At, 0);
        // The thumbnail is a start-of-image marker, filler and an end-of-image marker adding up to
        // exactly thumbnailBytes, so its length entry is exact. Callers pass 0 or at least 4.
        tiff += QByteArray("\xff\xd8", 2) + QByteArray(thumbnailBytes - 4, '\x55') +
                QByteArray("\xff\xd9", 2);
    }
    return tiff;
}

// --- IPTC-NAA records ---

QByteArray Record(uint8_t record, uint8_t dataset, const QByteArray& data) {
    // One IPTC dataset: the 0x1c marker, the record and dataset numbers, a 16-bit big-endian
    // length, then the data. A length above 65535 wraps in the uint16_t cast, so callers keep each
    // dataset below that.
    QByteArray bytes;
    bytes.append('\x1c').append(char(record)).append(char(dataset));
    Put16(bytes, uint16_t(data.size()));
    return bytes + data;
}

// Caption bytes beyond ASCII. They are compared with QString::fromUtf8 of the same bytes after
// exiftool reads IPTC as UTF-8, so any re-encoding along the way shows up.
const char kCaption[] =
    "Caf\xc3\xa9 \xe2\x80\x93 \xc3\xbcn\xc3\xaf"
    "code \xe2\x9c\x93";

QByteArray Iptc() {
    // Record 1 dataset 90 goes first with its escape bytes. Keyword dataset 2:25 appears twice, so
    // a repeated dataset must survive as two values. The last record, "beta", fills the final 9
    // bytes, which the malformed-block test relies on.
    return Record(1, 90, "\x1b%G") + Record(2, 120, kCaption) + Record(2, 80, "Iptc Byline") +
           Record(2, 116, "Iptc Copyright") + Record(2, 25, "alpha") + Record(2, 25, "beta");
}

// --- XMP ---

// A packet as Photoshop writes one (properties as elements, a padding before
// its end), with facts of the document to be brought up to date and extra
// properties of the photoshop namespace.
QByteArray Xmp(const QByteArray& extraPhotoshop = {}) {
    // Holds facts the writer must bring up to date (ColorMode 4, dc:format, orientation, width,
    // resolution, pixel dimensions) next to descriptive properties it must keep. extraPhotoshop is
    // spliced in as further elements just before the Description closes, and 2000 spaces of
    // padding come before the trailer.
    return QByteArray(
               "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
               " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
               "  <rdf:Description rdf:about=\"\"\n"
               "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
               "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
               "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
               "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
               "   photoshop:ColorMode=\"4\">\n"
               "   <dc:format>application/vnd.adobe.photoshop</dc:format>\n"
               "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Xmp "
               "caption</rdf:li></rdf:Alt></dc:description>\n"
               "   <dc:creator><rdf:Seq><rdf:li>Xmp Creator</rdf:li></rdf:Seq></dc:creator>\n"
               "   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">Xmp "
               "Rights</rdf:li></rdf:Alt></dc:rights>\n"
               "   <dc:subject><rdf:Bag><rdf:li>one</rdf:li><rdf:li>two</rdf:li></rdf:Bag>"
               "</dc:subject>\n"
               "   <tiff:Orientation>6</tiff:Orientation>\n"
               "   <tiff:ImageWidth>4000</tiff:ImageWidth>\n"
               "   <tiff:XResolution>720000/10000</tiff:XResolution>\n"
               "   <exif:PixelXDimension>4000</exif:PixelXDimension>\n"
               "   <exif:PixelYDimension>3000</exif:PixelYDimension>\n") +
           extraPhotoshop +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n" +
           QByteArray(2000, ' ') + "\n<?xpacket end=\"w\"?>";
}

// Each entry is 49 bytes: "<rdf:li>xmp.did:", a 7-digit number, the fixed suffix and "</rdf:li>".
// Five entries stay small, while 3000 come to about 147,000 bytes, far past one JPEG segment.
QByteArray Ancestors(int count) {
    QByteArray list = "   <photoshop:DocumentAncestors><rdf:Bag>";
    for (int i = 0; i < count; ++i) {
        list += "<rdf:li>xmp.did:" + QByteArray::number(1000000 + i) + "-0123456789abcdef</rdf:li>";
    }
    return list + "</rdf:Bag></photoshop:DocumentAncestors>\n";
}

// Appends "step i; " pieces until the text reaches at least bytes. For 150000 it ends a few bytes
// over, as one property too large for the main XMP segment.
QByteArray Instructions(int bytes) {
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "step " + QByteArray::number(i) + "; ";
    }
    return "   <photoshop:Instructions>" + text + "</photoshop:Instructions>\n";
}

// Writes a horizontal and a vertical resolution, each as 16.16 fixed point followed by two 16-bit
// fields set to 1; 300 << 16 is 0x012C0000. The tests expect exactly 300 back, not the 72 the EXIF
// block states.
QByteArray ResolutionInfo(uint32_t dpi) {
    QByteArray bytes;
    Put32(bytes, dpi << 16);
    Put16(bytes, 1);
    Put16(bytes, 1);
    Put32(bytes, dpi << 16);
    Put16(bytes, 1);
    Put16(bytes, 1);
    return bytes;
}

// A 24 by 16 RLE document painted by PaintTestPicture. Its resources are assigned after painting,
// so they are exactly those given, and every width and height read back is compared against this
// size.
psd::Document Picture(std::vector<std::pair<uint16_t, QByteArray>> resources) {
    psd::Document document;
    document.width = 24;
    document.height = 16;
    document.compression = psd::Compression::RLE;
    psd::PaintTestPicture(document);
    document.resources = std::move(resources);
    return document;
}

// Converts to the local 8-bit filename encoding for the std::string paths the engine takes.
std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString Convert(const QString& folder, const psd::Document& document, const QString& name,
                engine::JpegOptions options = {}) {
    // Writes the PSD next to its JPEG under the same base name. A failed write aborts the whole
    // run through qFatal rather than failing one test.
    const QString source = folder + QLatin1Char('/') + name + QStringLiteral(".psd");
    if (!psd::WriteFile(document, source)) {
        qFatal("cannot write %s", qPrintable(source));
    }
    const auto opened = engine::OpenDocument(Native(source));
    const QString target = folder + QLatin1Char('/') + name + QStringLiteral(".jpg");
    // The returned result is not looked at; callers read the written file back instead.
    engine::WriteJpeg(*opened, Native(target), options);
    return target;
}

// A macro rather than a function, because QSKIP returns from the test function it expands in.
// Tests that need no exiftool leave it out and run anywhere.
#define REQUIRE_EXIFTOOL()                                                      \
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty()) { \
        QSKIP("exiftool (Debian's libimage-exiftool-perl) is not installed");   \
    }

// exiftool's reading of a file, tags by group, values as numbers (-n).
QJsonObject Exiftool(const QString& path) {
    // Runs exiftool on one file: -j for JSON, -G1 for group-qualified keys such as
    // "IFD0:Orientation", -n for numeric values, -a to keep duplicate tags, and IPTC read as
    // UTF-8.
    QProcess process;
    process.start(
        QStringLiteral("exiftool"),
        {QStringLiteral("-j"), QStringLiteral("-G1"), QStringLiteral("-n"), QStringLiteral("-a"),
         QStringLiteral("-charset"), QStringLiteral("iptc=UTF8"), path});
    // Waits up to 60 seconds. If nothing usable is printed, the parse gives an empty array and
    // then an empty object, so the checks that follow fail on missing values.
    process.waitForFinished(60000);
    return QJsonDocument::fromJson(process.readAllStandardOutput()).array().at(0).toObject();
}

// exiftool gives one value as a scalar and several as an array. Both become a list, and an absent
// tag becomes an empty one, so keyword lists always compare the same way.
QStringList Strings(const QJsonValue& value) {
    QStringList list;
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) {
            list.append(item.toVariant().toString());
        }
    } else if (!value.isUndefined()) {
        list.append(value.toVariant().toString());
    }
    return list;
}

}  // namespace

// Each test writes PSD documents into a temporary directory, converts them through the engine, and
// reads the JPEG back with jpegfile and, where needed, exiftool.
class EngineMetadataTest : public QObject {
    Q_OBJECT

private slots:

    // Three rows test what fits in one segment. A 2000-byte thumbnail and 5 ancestors are both
    // kept. 3000 ancestors (about 147,000 bytes) and a 70000-byte thumbnail fit nowhere and are
    // dropped. A 150000-byte property moves to Extended XMP instead of being dropped.
    void everyBlockReadsBackFieldByField_data() {
        QTest::addColumn<QByteArray>("extraXmp");
        QTest::addColumn<int>("thumbnail");
        QTest::addColumn<bool>("thumbnailKept");
        QTest::addColumn<bool>("ancestorsKept");
        QTest::addColumn<bool>("extended");
        QTest::newRow("all fits, with a small thumbnail")
            << Ancestors(5) << 2000 << true << true << false;
        QTest::newRow("ancestors and a thumbnail past the segment's limit")
            << Ancestors(3000) << 70000 << false << false << false;
        QTest::newRow("a large property goes to Extended XMP")
            << Instructions(150000) << 0 << false << false << true;
    }
    void everyBlockReadsBackFieldByField() {
        REQUIRE_EXIFTOOL();
        QFETCH(QByteArray, extraXmp);
        QFETCH(int, thumbnail);
        QFETCH(bool, thumbnailKept);
        QFETCH(bool, ancestorsKept);
        QFETCH(bool, extended);
        QTemporaryDir dir;
        // Kept so the Instructions text can be compared after reading back.
        const QByteArray xmp = Xmp(extraXmp);
        // Resolution, IPTC, EXIF and XMP blocks, each under the resource number the later tests
        // also use for it.
        const QString jpeg = Convert(dir.path(),
                                     Picture({{1005, ResolutionInfo(300)},
                                              {1028, Iptc()},
                                              {1058, Exif(thumbnail)},
                                              {1060, xmp}}),
                                     QStringLiteral("all"));
        const QJsonObject tags = Exiftool(jpeg);
        // A warning would mean exiftool could not parse some structure cleanly; its text becomes
        // the failure message.
        QVERIFY2(!tags.contains(QStringLiteral("ExifTool:Warning")),
                 qPrintable(tags.value(QStringLiteral("ExifTool:Warning")).toString()));
        const auto tag = [&](const char* name) { return tags.value(QLatin1String(name)); };
        // The orientation as the document states it: the pixels are stored un-turned.
        for (const char* orientation : {"IFD0:Orientation", "XMP-tiff:Orientation"}) {
            QCOMPARE(tag(orientation).toInt(), 6);
        }
        // The JPEG's own facts, wherever the metadata states them.
        for (const char* width : {"ExifIFD:ExifImageWidth", "XMP-exif:ExifImageWidth",
                                  "XMP-tiff:ImageWidth", "IFD0:ImageWidth"}) {
            // Width 24 is the JPEG's own, replacing the 4000 that every block claimed.
            QCOMPARE(tag(width).toInt(), 24);
        }
        QCOMPARE(tag("ExifIFD:ExifImageHeight").toInt(), 16);
        QCOMPARE(tag("IFD0:ImageHeight").toInt(), 16);
        QCOMPARE(tag("ExifIFD:ColorSpace").toInt(), 1);
        // Expects 300 from the resolution resource, over the 72 (720000 / 10000) that the EXIF
        // block and the XMP stated.
        for (const char* resolution :
             {"JFIF:XResolution", "IFD0:XResolution", "IFD0:YResolution", "XMP-tiff:XResolution"}) {
            QCOMPARE(tag(resolution).toDouble(), 300.0);
        }
        // The packet's ColorMode 4 and its Photoshop format must be rewritten to describe the
        // JPEG.
        QCOMPARE(tag("XMP-photoshop:ColorMode").toInt(), 3);
        QCOMPARE(tag("XMP-dc:Format").toString(), QStringLiteral("image/jpeg"));
        // What the document says of itself, as it said it.
        QCOMPARE(tag("IPTC:Caption-Abstract").toString(), QString::fromUtf8(kCaption));
        QCOMPARE(tag("IPTC:By-line").toString(), QStringLiteral("Iptc Byline"));
        QCOMPARE(tag("IPTC:CopyrightNotice").toString(), QStringLiteral("Iptc Copyright"));
        // Both keyword datasets survive, in their order.
        QCOMPARE(Strings(tag("IPTC:Keywords")),
                 QStringList({QStringLiteral("alpha"), QStringLiteral("beta")}));
        QCOMPARE(tag("IFD0:ImageDescription").toString(), QStringLiteral("Exif text"));
        QCOMPARE(tag("IFD0:Artist").toString(), QStringLiteral("Exif Artist"));
        QCOMPARE(tag("IFD0:Copyright").toString(), QStringLiteral("Exif Copyright"));
        QCOMPARE(tag("XMP-dc:Description").toString(), QStringLiteral("Xmp caption"));
        QCOMPARE(tag("XMP-dc:Creator").toString(), QStringLiteral("Xmp Creator"));
        QCOMPARE(tag("XMP-dc:Rights").toString(), QStringLiteral("Xmp Rights"));
        QCOMPARE(Strings(tag("XMP-dc:Subject")),
                 QStringList({QStringLiteral("one"), QStringLiteral("two")}));
        // What had to give way to the segment's limit, and only that.
        QCOMPARE(tags.contains(QStringLiteral("IFD1:ThumbnailLength")), thumbnailKept);
        if (thumbnailKept) {
            // A kept thumbnail keeps its exact length.
            QCOMPARE(tag("IFD1:ThumbnailLength").toInt(), thumbnail);
        }
        QCOMPARE(tags.contains(QStringLiteral("XMP-photoshop:DocumentAncestors")), ancestorsKept);
        // Identifiers of the metadata segments in file order, one per segment.
        const QStringList segments = jpegfile::MetadataSegments(jpeg);
        QCOMPARE(segments.count(QStringLiteral("http://ns.adobe.com/xmp/extension/")) > 0,
                 extended);
        // However large the packet, the main part stays in exactly one standard XMP segment; only
        // the overflow goes to extension segments.
        QCOMPARE(segments.count(QStringLiteral("http://ns.adobe.com/xap/1.0/")), 1);
        if (extended) {
            // The row's extra XMP is a single element. The text between its opening tag's '>' and
            // its closing tag's '<' is the Instructions value, which must read back whole once the
            // extension is joined.
            const qsizetype begin = extraXmp.indexOf('>') + 1;
            QCOMPARE(tag("XMP-photoshop:Instructions").toString(),
                     QString::fromUtf8(extraXmp.mid(begin, extraXmp.lastIndexOf('<') - begin)));
            // 32 characters, the length of a hex MD5 digest such as Md5Hex yields in a test below.
            QCOMPARE(tag("XMP-xmpNote:HasExtendedXMP").toString().size(), 32);
        }
    }

    // Each row swaps one block for a malformed variant and names the segment identifier expected
    // to vanish. The other two segments must still be written.
    void aMalformedBlockIsLeftOutAndTheJpegWritten_data() {
        QTest::addColumn<uint16_t>("resource");
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("lost");  // the identifier of the segment left out
        const QString exif = QStringLiteral("Exif");
        const QString xmp = QStringLiteral("http://ns.adobe.com/xap/1.0/");
        const QString iptc = QStringLiteral("Photoshop 3.0");
        QByteArray badHeader = Exif(0);
        // Overwrites the first "M" of the byte order mark.
        badHeader[0] = 'X';
        QByteArray firstIfdPastEnd = Exif(0);
        // Bytes 4 to 7 hold IFD0's offset; 0x7fffff00 lies far past the block.
        firstIfdPastEnd.replace(4, 4, Be32(0x7fffff00));
        QByteArray cut = Exif(0);
        // Keeps 40 bytes: the 8-byte header, the 2-byte count and 30 bytes of entries. That cuts
        // the third entry, bytes 34 to 45, in the middle.
        cut.chop(cut.size() - 40);  // inside IFD0's entries
        QByteArray thumbnailPastEnd = Exif(3000);
        // Exif(3000) ends in its thumbnail, so dropping 1000 bytes leaves the thumbnail's offset
        // plus length past the end.
        thumbnailPastEnd.chop(1000);
        QTest::newRow("EXIF: no TIFF header") << uint16_t(1058) << badHeader << exif;
        QTest::newRow("EXIF: IFD0 past the end") << uint16_t(1058) << firstIfdPastEnd << exif;
        QTest::newRow("EXIF: cut inside IFD0") << uint16_t(1058) << cut << exif;
        QTest::newRow("EXIF: a thumbnail past the end")
            << uint16_t(1058) << thumbnailPastEnd << exif;
        {
            QByteArray looped("MM\0\x2a", 4);
            Put32(looped, 8);
            // The Exif IFD pointer is 8, IFD0's own offset, so a reader that follows pointers
            // without tracking visited offsets would loop.
            looped += IfdBytes({{0x0112, 3, 1, Be16(6)}, {0x8769, 4, 1, Be32(8)}}, 8, 0);
            QTest::newRow("EXIF: its Exif IFD is IFD0 again") << uint16_t(1058) << looped << exif;
        }
        {
            QByteArray valuePastEnd("MM\0\x2a", 4);
            Put32(valuePastEnd, 8);
            valuePastEnd +=
                IfdBytes({{0x010E, 2, 5000, Ascii("a text longer than the block")}}, 8, 0);
            QTest::newRow("EXIF: a value past the end") << uint16_t(1058) << valuePastEnd << exif;
        }
        QByteArray unclosed = Xmp();
        // Deletes only the closing tag, leaving dc:format open.
        unclosed.replace("</dc:format>", "");
        QTest::newRow("XMP: an element never closed") << uint16_t(1060) << unclosed << xmp;
        QByteArray unquoted = Xmp();
        unquoted.replace("photoshop:ColorMode=\"4\"", "photoshop:ColorMode=4");
        QTest::newRow("XMP: an attribute without quotes") << uint16_t(1060) << unquoted << xmp;
        QTest::newRow("XMP: no RDF in it")
            << uint16_t(1060) << QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>") << xmp;
        // The first 700 bytes end well before the packet closes.
        QTest::newRow("XMP: cut short") << uint16_t(1060) << Xmp().left(700) << xmp;
        QByteArray overrun = Iptc();
        // The last record, "beta", is 9 bytes, so size - 6 is the high byte of its length. 0x7f
        // turns that length into 0x7f04, 32516 bytes where only 4 remain.
        overrun[overrun.size() - 6] = char(0x7f);  // the last record's length runs past the end
        QTest::newRow("IPTC: a record runs past the end") << uint16_t(1028) << overrun << iptc;
        QTest::newRow("IPTC: not a record")
            << uint16_t(1028) << QByteArray("\x1d\x02\x78\x00\x01x", 6) << iptc;
    }
    void aMalformedBlockIsLeftOutAndTheJpegWritten() {
        REQUIRE_EXIFTOOL();
        QFETCH(uint16_t, resource);
        QFETCH(QByteArray, block);
        QFETCH(QString, lost);
        QTemporaryDir dir;
        // All three blocks start valid, then the row's resource is replaced, so exactly one block
        // is malformed.
        std::vector<std::pair<uint16_t, QByteArray>> resources{
            {1028, Iptc()}, {1058, Exif(0)}, {1060, Xmp()}};
        for (auto& entry : resources) {
            if (entry.first == resource) {
                entry.second = block;
            }
        }
        const QString jpeg = Convert(dir.path(), Picture(resources), QStringLiteral("bad"));
        // A document without resources gives the reference pixels: a bad block must leave the
        // image unchanged.
        const QString plain = Convert(dir.path(), Picture({}), QStringLiteral("plain"));
        QStringList expected{QStringLiteral("Exif"), QStringLiteral("http://ns.adobe.com/xap/1.0/"),
                             QStringLiteral("Photoshop 3.0")};
        expected.removeAll(lost);
        // Compared as a list, so the remaining segments must also keep their order.
        QCOMPARE(jpegfile::MetadataSegments(jpeg), expected);
        const jpegfile::Jpeg written = jpegfile::Read(jpeg);
        // The JPEG must still decode, and exiftool must still find its image size.
        QVERIFY(written.read);
        QCOMPARE(written.pixels, jpegfile::Read(plain).pixels);
        QVERIFY(Exiftool(jpeg).contains(QStringLiteral("File:ImageWidth")));
    }

    void leavingMetadataOutLeavesNone() {
        REQUIRE_EXIFTOOL();
        QTemporaryDir dir;
        engine::JpegOptions options;
        options.keepMetadata = false;
        const psd::Document document =
            Picture({{1028, Iptc()}, {1058, Exif(2000)}, {1060, Xmp(Ancestors(5))}});
        // The default conversion of this document yields all three segments. That makes the empty
        // list below a sign they were removed, not that they never arrived.
        QCOMPARE(jpegfile::MetadataSegments(Convert(dir.path(), document, QStringLiteral("kept")))
                     .size(),
                 3);
        const QString stripped = Convert(dir.path(), document, QStringLiteral("stripped"), options);
        QCOMPARE(jpegfile::MetadataSegments(stripped), QStringList());
        const QJsonObject tags = Exiftool(stripped);
        // Keys of kept metadata would start with these group prefixes; other groups, such as File,
        // are not checked.
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            QVERIFY2(!it.key().startsWith(QLatin1String("XMP")) &&
                         !it.key().startsWith(QLatin1String("IPTC")) &&
                         !it.key().startsWith(QLatin1String("IFD")),
                     qPrintable(it.key()));
        }
    }

    // The same document converted twice gives the same bytes: the embedded
    // profile carries a fixed date (Little CMS would stamp the time of each
    // conversion), its ID is the MD5 of the profile as the ICC reckons it, and
    // it describes itself by the name the XMP gives it.
    void theSameDocumentGivesTheSameBytes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        // The name column is the profile description expected for each mode, even though the XMP
        // names Adobe RGB.
        QTest::newRow("RGB") << int(psd::ColorMode::RGB) << "sRGB IEC61966-2.1";
        QTest::newRow("Grayscale") << int(psd::ColorMode::Grayscale) << "Gray, sRGB tone curve";
    }
    void theSameDocumentGivesTheSameBytes() {
        REQUIRE_EXIFTOOL();
        QFETCH(int, mode);
        QFETCH(QString, name);
        QTemporaryDir dir;
        psd::Document document = Picture(
            {{1060, Xmp("   <photoshop:ICCProfile>Adobe RGB (1998)</photoshop:ICCProfile>\n")}});
        // The mode is set after Picture has painted, so the document is painted again to suit the
        // new mode.
        document.mode = psd::ColorMode(mode);
        psd::PaintTestPicture(document);
        engine::JpegOptions options;
        // Embedding the profile brings it within the byte-for-byte comparison.
        options.embedSrgbProfile = true;
        const QString first = Convert(dir.path(), document, QStringLiteral("first"), options);
        // The header's date counts seconds: the second conversion is in another one.
        QTest::qWait(1100);
        const QString second = Convert(dir.path(), document, QStringLiteral("second"), options);
        QFile a(first);
        QFile b(second);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // Equal bytes cover the profile, the metadata and the compressed image alike.
        QCOMPARE(a.readAll(), b.readAll());

        std::vector<uint8_t> profile = jpegfile::Read(first).profile;
        // Longer than the 128-byte ICC header, so the offsets read below lie inside it.
        QVERIFY(profile.size() > 128);
        // The 12-byte creation date at offset 24 must be this fixed value, not the time of
        // conversion.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(profile.data()) + 24, 12),
                 QByteArray("\x07\xea\0\x01\0\x01\0\0\0\0\0\0", 12));
        const QByteArray id(reinterpret_cast<const char*>(profile.data()) + 84, 16);
        // The ID is reckoned with the 4-byte fields at offsets 44 and 64 and the 16-byte ID at 84
        // all zero, so the copy is cleared the same way before hashing. The comparison needs
        // Md5Hex to give uppercase hex.
        for (const size_t field : {size_t(44), size_t(64), size_t(84)}) {
            std::fill(profile.begin() + long(field),
                      profile.begin() + long(field + (field == 84 ? 16 : 4)), 0);
        }
        QCOMPARE(QString::fromLatin1(id.toHex().toUpper()),
                 QString::fromStdString(engine::Md5Hex(std::string_view(
                     reinterpret_cast<const char*>(profile.data()), profile.size()))));

        const QJsonObject tags = Exiftool(first);
        // Both the profile's own description and the XMP's ICCProfileName must name the embedded
        // profile, replacing the Adobe RGB name the packet carried.
        QCOMPARE(tags.value(QStringLiteral("ICC_Profile:ProfileDescription")).toString(), name);
        QCOMPARE(tags.value(QStringLiteral("XMP-photoshop:ICCProfileName")).toString(), name);
    }

    // Metadata past a segment's limit, or unusual in its form, is kept: the
    // XMP's namespaces whatever their prefixes, an XMP packet of attributes
    // alone split into Extended XMP, IPTC over several APP13 segments, and
    // EXIF without its largest values (the maker notes first).
    void largeOrUnusualMetadataIsKept_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("XMP namespaces by other prefixes") << "namespaces";
        QTest::newRow("XMP of attributes alone past one segment") << "attributes";
        QTest::newRow("IPTC past one segment") << "iptc";
        QTest::newRow("EXIF past one segment without a thumbnail") << "exif";
    }
    void largeOrUnusualMetadataIsKept() {
        REQUIRE_EXIFTOOL();
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QByteArray instructions;
        // Only the attributes row builds the 150000-byte value. For the namespaces row
        // Instructions stays empty, and no extension segment is expected.
        for (int i = 0; kind == QLatin1String("attributes") && instructions.size() < 150000; ++i) {
            instructions += "step " + QByteArray::number(i) + "; ";
        }
        // TIFF's namespace by another prefix, and "tiff" bound to another one.
        const QByteArray xmp =
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description rdf:about=\"\" xmlns:t=\"http://ns.adobe.com/tiff/1.0/\" "
            "xmlns:tiff=\"http://example.com/not-tiff/\" "
            "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" t:ImageWidth=\"4000\" "
            "tiff:ImageWidth=\"777\" dc:format=\"application/vnd.adobe.photoshop\" "
            "photoshop:Instructions=\"" +
            instructions +
            "\" photoshop:Credit=\"Xmp Credit\"/>"
            "</rdf:RDF></x:xmpmeta>";
        QByteArray iptc = Record(1, 90, "\x1b%G") + Record(2, 120, kCaption);
        for (int i = 0; i < 40; ++i) {
            iptc += Record(2, 25, "keyword " + QByteArray::number(i) + QByteArray(2000, 'k'));
        }
        iptc += Record(2, 116, "Iptc Copyright");
        // Same layout rule as in Exif(): the Exif IFD pointer comes last so back() can patch it.
        std::vector<TiffEntry> ifd0{
            {0x0112, 3, 1, Be16(6)},
            {0x013B, 2, 11, Ascii("Exif Artist")},
            {0x8298, 2, 14, Ascii("Exif Copyright")},
            {0x8769, 4, 1, Be32(0)},
        };
        // Two large type-7 values: 40000 bytes of maker notes and a 30000-byte user comment whose
        // first 8 bytes are its character-code prefix. Together they reach 70000 bytes, past one
        // segment, while the comment alone fits.
        std::vector<TiffEntry> exifIfd{
            {0x927C, 7, 40000, QByteArray(40000, 'm')},
            {0x9286, 7, 30000, QByteArray("ASCII\0\0\0", 8) + QByteArray(29992, 'c')},
            {0xA002, 4, 1, Be32(4000)},
        };
        // Same measure-then-patch step as in Exif(): the size of IFD0 fixes where the Exif IFD
        // begins.
        const uint32_t exifAt = 8 + uint32_t(IfdBytes(ifd0, 8, 0).size());
        ifd0.back().data = Be32(exifAt);
        QByteArray exif("MM\0\x2a", 4);
        Put32(exif, 8);
        exif += IfdBytes(ifd0, 8, 0) + IfdBytes(exifIfd, exifAt, 0);

        const bool xmpKind =
            kind == QLatin1String("namespaces") || kind == QLatin1String("attributes");
        // The row picks the resource number and its block together: the XMP kinds use the packet,
        // otherwise the IPTC or EXIF block.
        const QString jpeg = Convert(dir.path(),
                                     Picture({{xmpKind                         ? 1060
                                               : kind == QLatin1String("iptc") ? 1028
                                                                               : 1058,
                                               xmpKind                         ? xmp
                                               : kind == QLatin1String("iptc") ? iptc
                                                                               : exif}}),
                                     QStringLiteral("large"));
        const QJsonObject tags = Exiftool(jpeg);
        QVERIFY2(!tags.contains(QStringLiteral("ExifTool:Warning")),
                 qPrintable(tags.value(QStringLiteral("ExifTool:Warning")).toString()));
        const auto tag = [&](const char* name) { return tags.value(QLatin1String(name)); };
        const QStringList segments = jpegfile::MetadataSegments(jpeg);
        if (xmpKind) {
            // The prefix t is bound to the TIFF namespace, so its ImageWidth must be found by
            // namespace, not by the "tiff" prefix, and updated to 24.
            QCOMPARE(tag("XMP-tiff:ImageWidth").toInt(), 24);
            QCOMPARE(tag("XMP-photoshop:Credit").toString(), QStringLiteral("Xmp Credit"));
            QCOMPARE(tag("XMP-dc:Format").toString(), QStringLiteral("image/jpeg"));
            QFile file(jpeg);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Here the prefix "tiff" is bound to another namespace, so its property must stay 777
            // in the raw bytes.
            QVERIFY(file.readAll().contains("tiff:ImageWidth=\"777\""));
            QCOMPARE(tag("XMP-photoshop:Instructions").toString(),
                     QString::fromLatin1(instructions));
            // An extension segment appears only when the 150000-byte attribute was built.
            QCOMPARE(segments.contains(QStringLiteral("http://ns.adobe.com/xmp/extension/")),
                     !instructions.isEmpty());
        } else if (kind == QLatin1String("iptc")) {
            QVERIFY(segments.count(QStringLiteral("Photoshop 3.0")) > 1);
            QCOMPARE(Strings(tag("IPTC:Keywords")).size(), 40);
            QCOMPARE(tag("IPTC:Caption-Abstract").toString(), QString::fromUtf8(kCaption));
            QCOMPARE(tag("IPTC:CopyrightNotice").toString(), QStringLiteral("Iptc Copyright"));
        } else {
            // The maker notes left out, the rest as it was, the orientation too.
            QCOMPARE(tag("IFD0:Artist").toString(), QStringLiteral("Exif Artist"));
            QCOMPARE(tag("IFD0:Copyright").toString(), QStringLiteral("Exif Copyright"));
            QCOMPARE(tag("IFD0:Orientation").toInt(), 6);
            QCOMPARE(tag("ExifIFD:ExifImageWidth").toInt(), 24);
            // 29992 is the comment's 30000 bytes less its 8-byte prefix, so the whole comment was
            // kept.
            QCOMPARE(tag("ExifIFD:UserComment").toString().size(), 29992);
            for (auto it = tags.begin(); it != tags.end(); ++it) {
                // No key mentioning MakerNote may remain.
                QVERIFY2(!it.key().contains(QLatin1String("MakerNote")), qPrintable(it.key()));
            }
        }
    }

    void extendedXmpIsNamedByTheMd5OfItsPacket_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("digest");
        // Empty input covers a message of length zero, which padding alone fills to one block.
        QTest::newRow("empty") << QByteArray() << "D41D8CD98F00B204E9800998ECF8427E";
        QTest::newRow("abc") << QByteArray("abc") << "900150983CD24FB0D6963F7D28E17F72";
        // 80 bytes leave 16 in the second 64-byte block, too few for the padding and the 8-byte
        // length, so a further block of padding follows.
        QTest::newRow("two blocks of padding")
            << QByteArray(
                   "12345678901234567890123456789012345678901234567890123456789012345678"
                   "901234567890")
            << "57EDF4A22BE3C955AC49DA2E2107B67A";
    }
    void extendedXmpIsNamedByTheMd5OfItsPacket() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, digest);
        // Md5Hex must produce uppercase hex, the form the digests here and the profile ID check
        // use.
        QCOMPARE(QString::fromStdString(
                     engine::Md5Hex(std::string_view(bytes.constData(), size_t(bytes.size())))),
                 digest);
    }

    // An Adobe RGB document's saturated green lies outside sRGB: converted it
    // clips, kept it reads back through the embedded profile as the document's.
    void documentColorsKeepAWideGamutGreen() {
        REQUIRE_EXIFTOOL();
        QTemporaryDir dir;
        // Primaries as CIE xy with Y of 1.0. Below they are combined with a white point for 6504 K
        // and one curve of exponent 563 / 256 (about 2.2) shared by all three channels.
        cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        cmsHPROFILE adobe = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(gamma);
        cmsUInt32Number size = 0;
        // The first call, with a null buffer, only reports the size; the second fills a buffer of
        // that size.
        cmsSaveProfileToMem(adobe, nullptr, &size);
        QByteArray profile(int(size), '\0');
        cmsSaveProfileToMem(adobe, profile.data(), &size);

        psd::Document document = Picture({{1039, profile}, {1060, Xmp()}});
        // Every plane is zeroed, then plane 1 is filled with 255, giving the RGB value (0, 255, 0)
        // that green holds below.
        for (QByteArray& plane : document.planes) {
            plane.fill('\0');
        }
        document.planes[1].fill('\xff');
        engine::JpegOptions options;
        // Quality 100 keeps compression error small against the 1.5 delta E bound.
        options.quality = 100;
        options.embedSrgbProfile = true;
        // Without documentColors the colour is converted to sRGB, where this green lies outside
        // the gamut.
        const QString srgb = Convert(dir.path(), document, QStringLiteral("srgb"), options);
        options.documentColors = true;
        const QString own = Convert(dir.path(), document, QStringLiteral("own"), options);

        // Both read back as Lab through the profile each embeds.
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        // Reads a JPEG, builds a transform from its embedded profile to Lab and converts the
        // centre pixel; for 24 by 16 that starts at byte (8 * 24 + 12) * 3 = 612. The transform
        // and profile are freed before returning.
        const auto labOf = [&](const QString& path) {
            const jpegfile::Jpeg jpeg = jpegfile::Read(path);
            cmsHPROFILE embedded =
                cmsOpenProfileFromMem(jpeg.profile.data(), cmsUInt32Number(jpeg.profile.size()));
            cmsHTRANSFORM to = cmsCreateTransform(embedded, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                                  INTENT_RELATIVE_COLORIMETRIC, 0);
            const size_t centre =
                (size_t(jpeg.height / 2) * size_t(jpeg.width) + size_t(jpeg.width / 2)) * 3;
            cmsCIELab value{};
            cmsDoTransform(to, jpeg.pixels.data() + centre, &value, 1);
            cmsDeleteTransform(to);
            cmsCloseProfile(embedded);
            return value;
        };
        // The reference value: the document's own green through its Adobe RGB profile.
        cmsHTRANSFORM source = cmsCreateTransform(adobe, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                                  INTENT_RELATIVE_COLORIMETRIC, 0);
        const uint8_t green[3] = {0, 255, 0};
        cmsCIELab expected{};
        cmsDoTransform(source, green, &expected, 1);
        cmsDeleteTransform(source);

        const cmsCIELab kept = labOf(own);
        const cmsCIELab clipped = labOf(srgb);
        // lab is closed only after both reads, because labOf uses it.
        cmsCloseProfile(lab);
        cmsCloseProfile(adobe);
        // The kept colour must match within 1.5, and the converted one must be off by more than
        // 10, which shows it was clipped.
        QVERIFY2(cmsDeltaE(&kept, &expected) < 1.5,
                 qPrintable(QString::number(cmsDeltaE(&kept, &expected))));
        QVERIFY2(cmsDeltaE(&clipped, &expected) > 10,
                 qPrintable(QString::number(cmsDeltaE(&clipped, &expected))));
        const jpegfile::Jpeg jpeg = jpegfile::Read(own);
        // The embedded profile is the document's own, byte for byte.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(jpeg.profile.data()),
                            qsizetype(jpeg.profile.size())),
                 profile);
        // The metadata names what the JPEG holds: the document's profile stays named.
        QCOMPARE(Exiftool(own).value(QStringLiteral("XMP-photoshop:ColorMode")).toInt(), 3);
    }

    void documentColorsOnlyWhereTheDocumentHasThem_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("withProfile");
        QTest::addColumn<bool>("kept");
        // Kept for 16-bit RGB and for Grayscale with a profile; not for RGB without a profile,
        // 32-bit RGB, CMYK even with a profile, or Lab.
        QTest::newRow("RGB with its profile") << int(psd::ColorMode::RGB) << 16 << true << true;
        QTest::newRow("RGB without one") << int(psd::ColorMode::RGB) << 8 << false << false;
        QTest::newRow("RGB of 32 bits") << int(psd::ColorMode::RGB) << 32 << true << false;
        QTest::newRow("Grayscale with a gray profile")
            << int(psd::ColorMode::Grayscale) << 8 << true << true;
        QTest::newRow("CMYK") << int(psd::ColorMode::CMYK) << 8 << true << false;
        QTest::newRow("Lab") << int(psd::ColorMode::Lab) << 8 << false << false;
    }
    void documentColorsOnlyWhereTheDocumentHasThem() {
        QFETCH(int, mode);
        QFETCH(int, depth);
        QFETCH(bool, withProfile);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        psd::Document document;
        document.width = 8;
        document.height = 4;
        document.mode = psd::ColorMode(mode);
        document.depth = depth;
        psd::PaintTestPicture(document);
        if (withProfile) {
            cmsHPROFILE profile = nullptr;
            // The profile matches the mode: a gamma 1.8 gray profile on D50, the engine's default
            // CMYK profile file, or sRGB for the rest.
            if (document.mode == psd::ColorMode::Grayscale) {
                cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
                profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
                cmsFreeToneCurve(curve);
            } else if (document.mode == psd::ColorMode::CMYK) {
                profile = cmsOpenProfileFromFile(engine::kDefaultCmykProfile, "r");
            } else {
                profile = cmsCreate_sRGBProfile();
            }
            cmsUInt32Number size = 0;
            cmsSaveProfileToMem(profile, nullptr, &size);
            QByteArray bytes(int(size), '\0');
            cmsSaveProfileToMem(profile, bytes.data(), &size);
            cmsCloseProfile(profile);
            // Stored under 1039, the resource the wide-gamut test uses for the document's profile.
            document.resources.push_back({1039, bytes});
        }
        const QString source = dir.filePath(QStringLiteral("d.psd"));
        QVERIFY(psd::WriteFile(document, source));
        const auto opened = engine::OpenDocument(Native(source));
        engine::JpegOptions options;
        options.documentColors = true;
        const engine::WrittenJpeg written =
            engine::WriteJpeg(*opened, Native(dir.filePath(QStringLiteral("d.jpg"))), options);
        // The result reports whether document colours were used.
        QCOMPARE(written.documentColors, kept);
        const jpegfile::Jpeg jpeg = jpegfile::Read(dir.filePath(QStringLiteral("d.jpg")));
        // When kept, the JPEG embeds a profile as long as the one the engine read from the
        // document; otherwise it embeds none.
        QCOMPARE(jpeg.profile.size(), kept ? opened->iccProfile.size() : size_t(0));
    }
};

// Runs the slots with only a QCoreApplication, no GUI application.
QTEST_GUILESS_MAIN(EngineMetadataTest)
#include "tst_engine_metadata.moc"
