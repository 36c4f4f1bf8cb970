// The node status file as a file: its layout, the file a door creates, the growth that keeps
// every record and bit, the rebuild of a damaged file, and the locks that hold other nodes off
// (tried again while another node holds them, reported when they never come free).
#include "kit/sysop/node_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "kit/files/file_access.h"
#include "kit/platform/dos_files.h"
#include "tests/support/door_test_env.h"
#include "tools/pcb_fixture.h"

namespace {

using namespace door_test;

// Each value goes out low byte first, so the result doesn't depend on the host's byte order: (145,
// 10, 104) gives the bytes 91 00 0A 00 68 00 in hex. The literal is built from a string of length
// 6, since the zero bytes would end a C string early.
std::string header_bytes(uint16_t signature, uint16_t count, uint16_t size) {
    std::string h(6, '\0');
    h[0] = static_cast<char>(signature & 0xFF);
    h[1] = static_cast<char>(signature >> 8);
    h[2] = static_cast<char>(count & 0xFF);
    h[3] = static_cast<char>(count >> 8);
    h[4] = static_cast<char>(size & 0xFF);
    h[5] = static_cast<char>(size >> 8);
    return h;
}

// A node file whose every byte says where it came from: random first-bitmap bytes, random in-use
// bits for the nodes it has, and random bytes in every record (the BBS's bytes past 104 too).
struct RawFile {
    uint16_t count;
    uint16_t record_size;
    std::string first_bitmap;
    std::string in_use;
    std::vector<std::string> records;

    // Joins the parts in file order: header, first bitmap, in-use bitmap, records. The signature
    // is fixed here, so a test that wants another one has to replace the first two bytes of the
    // result.
    std::string bytes() const {
        std::string d = header_bytes(NODE_FILE_SIGNATURE, count, record_size) + first_bitmap + in_use;
        for (const std::string& r : records) d += r;
        return d;
    }
};

// The same seed gives the same file on every run, because the generator's sequence is fixed by the
// C++ standard; a failing case can therefore be repeated exactly. The order of the draws matters
// too: first bitmap, in-use bitmap, then the records.
RawFile random_file(uint16_t count, uint16_t record_size, uint32_t seed, bool bits_past_count = false) {
    std::mt19937 rng(seed);
    RawFile f{count, record_size, "", "", {}};
    // One bit per node, rounded up to whole bytes: 13 nodes need (13 + 7) / 8 = 2 bytes.
    const size_t bitmap = (count + 7) / 8;
    for (size_t i = 0; i < bitmap; ++i) f.first_bitmap += static_cast<char>(rng());
    for (size_t i = 0; i < bitmap; ++i) f.in_use += static_cast<char>(rng());
    // Clears the in-use bits that belong to no node. With 13 nodes, 13 % 8 is 5 and the mask is
    // 0x1F, so the last byte keeps the bits of nodes 9 to 13. The test on count % 8 also keeps
    // back() from being called on the empty bitmap of a file with 0 nodes.
    if (count % 8 != 0 && !bits_past_count)
        f.in_use.back() = static_cast<char>(f.in_use.back() & ((1 << (count % 8)) - 1));
    for (uint16_t n = 0; n < count; ++n) {
        std::string r(record_size, '\0');
        for (char& c : r) c = static_cast<char>(rng());
        f.records.push_back(r);
    }
    return f;
}

class NodeFileTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        setenv("RETRY_COUNT", "1", 1);   // a lock that never comes free gives up after one round
        file_access_init();
    }

    std::string path() const { return dir.at("NODES.XXX"); }
    // Reads the file from disk at each call, so a test that compares before and after must keep
    // the earlier bytes in a string of its own.
    std::string file() const { return dir.read("NODES.XXX"); }
};

// ---- layout ----

TEST_F(NodeFileTest, CountsAndOffsets) {
    // Counts go up to the next multiple of ten: node 11 needs 20 records. Node 65531 would need
    // 65540, which 16 bits can't hold, so the count stops at 65535.
    const struct {
        uint16_t node;
        uint16_t count;
    } counts[] = {{1, 10}, {7, 10}, {10, 10}, {11, 20}, {37, 40}, {1009, 1010}, {65530, 65530}, {65531, 65535}, {65535, 65535}};
    for (const auto& c : counts) EXPECT_EQ(node_count_for(c.node), c.count) << c.node;
    // With ten nodes each bitmap takes 2 bytes: the header ends at 6, the in-use bits start at 6 +
    // 2 = 8 and the records at 10. Nodes count from 1, so record 3 has two records before it and
    // starts at 218.
    const NodeFileHeader h{NODE_FILE_SIGNATURE, 10, 104};
    EXPECT_EQ(node_bitmap_size(10), 2);
    EXPECT_EQ(node_bitmap_size(8), 1);
    EXPECT_EQ(node_bitmap_size(0), 0);
    EXPECT_EQ(node_in_use_offset(h), 8u);
    EXPECT_EQ(node_record_offset(h, 1), 10);
    EXPECT_EQ(node_record_offset(h, 3), 10 + 2 * 104);
    EXPECT_EQ(node_file_full_size(h), 10 + 10 * 104);
    // 65535 records of 65535 bytes lie past 32 bits.
    const NodeFileHeader huge{NODE_FILE_SIGNATURE, 65535, 65535};
    // The expected value is 4294787080, more than a signed 32-bit integer holds; the LL suffix
    // makes the multiplication 64 bits wide. 8192 is the bitmap size for 65535 nodes.
    EXPECT_EQ(node_record_offset(huge, 65535), 6 + 2 * 8192 + 65534LL * 65535);
}

// ---- creating ----

TEST_F(NodeFileTest, AMissingFileIsCreatedWholeAndAnExistingOneLeftAlone) {
    NodeFile f;
    ASSERT_TRUE(node_file_open_or_create(path(), 3, &f));
    EXPECT_TRUE(f.header_whole);
    EXPECT_EQ(f.header.node_count, 10);
    EXPECT_EQ(node_file_fit(&f, 3), NodeFit::fits);
    node_file_close(&f);
    // The signature is spelled out as 145 instead of using the constant, so a change of the
    // constant that would alter the format on disk fails here. The 4 is the two bitmaps of 2 bytes
    // each.
    EXPECT_EQ(file(), header_bytes(145, 10, 104) + std::string(4 + 10 * 104, '\0'));
    EXPECT_EQ(dir.listing(""), "NODES.XXX") << "the file built under this node's own name took its place";

    // Random content makes any rewrite visible: the same call that creates a missing file must
    // open this one and leave each byte in place.
    const RawFile raw = random_file(20, 104, 7);
    dir.write("NODES.XXX", raw.bytes());
    ASSERT_TRUE(node_file_open_or_create(path(), 3, &f));
    node_file_close(&f);
    EXPECT_EQ(file(), raw.bytes());

    EXPECT_FALSE(node_file_open(dir.at("MISSING.XXX"), &f));
    EXPECT_FALSE(dir.exists("MISSING.XXX")) << "only the writer of a status creates the file";
}

// A link planted where a node's door once built a new file before it took its name, pointing
// at a file of the door's user: the new file is never built through it, the linked file stays
// as it was, and the node file is a file of its own that every node's later writes reach.
TEST_F(NodeFileTest, ANewFileIsNeverBuiltThroughAPlantedLink) {
    // The link's target lives in a second directory, so the listing at the end shows only what the
    // door left beside the node file.
    ScratchDir elsewhere;
    ASSERT_TRUE(elsewhere.write("victim", "precious"));
    ASSERT_EQ(symlink(elsewhere.at("victim").c_str(), dir.at("$NODE3.NEW").c_str()), 0);
    NodeFile f;
    ASSERT_TRUE(node_file_open_or_create(path(), 3, &f));
    node_file_close(&f);
    EXPECT_EQ(elsewhere.read("victim"), "precious");
    struct stat st;
    // lstat looks at the name itself and doesn't follow a link. With stat, a node file that was
    // really a link to a regular file would pass the next check.
    ASSERT_EQ(lstat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the node file is a file of its own";
    EXPECT_EQ(file(), header_bytes(145, 10, 104) + std::string(4 + 10 * 104, '\0'));
    // The link is still there under its old name: creating the node file neither used it up nor
    // removed it.
    EXPECT_EQ(dir.listing(""), "$NODE3.NEW NODES.XXX");
}

TEST_F(NodeFileTest, ANameWithNoRoomForASecondOneIsCreatedInPlace) {
    // 64 characters with the directory: the name the file is built under would not fit.
    const std::string sub(64 - dir.path.size() - std::string("/").size() - std::string("/N.X").size(), 'D');
    // The subdirectory's length is what remains of 64 after the scratch path, the slash and the
    // four characters of "/N.X". This needs a scratch path shorter than 59 characters, as the
    // subtraction is unsigned; the size check below confirms the sum.
    dir.make_dir(sub);
    const std::string name = dir.at(sub + "/N.X");
    ASSERT_EQ(name.size(), 64u);
    NodeFile f;
    ASSERT_TRUE(node_file_open_or_create(name, 12, &f));
    EXPECT_EQ(node_file_fit(&f, 12), NodeFit::fits);
    node_file_close(&f);
    // Node 12 needs 20 records, so each bitmap takes 3 bytes and the two together the 6 counted
    // here.
    EXPECT_EQ(dir.read(sub + "/N.X"), header_bytes(145, 20, 104) + std::string(6 + 20 * 104, '\0'));
    EXPECT_EQ(dir.listing(sub), "N.X");
    const RawFile raw = random_file(20, 104, 9);
    dir.write(sub + "/N.X", raw.bytes());
    ASSERT_TRUE(node_file_open_or_create(name, 12, &f));
    node_file_close(&f);
    EXPECT_EQ(dir.read(sub + "/N.X"), raw.bytes()) << "an existing file is never emptied";
}

// ---- growth ----

TEST_F(NodeFileTest, GrowthKeepsEveryRecordAndBit) {
    // The cases vary how far things move. From 10 nodes to 40 the bitmaps grow from 2 to 5 bytes
    // each, so the records move from offset 10 to 16. A file of 0 nodes has nothing to move, and
    // records of 128 or 300 bytes must keep their size. The 13-node case carries set bits for
    // nodes 14 to 16, which must not make the new nodes look in use.
    const struct Case {
        uint16_t count;
        uint16_t record_size;
        uint16_t node;
        bool bits_past_count;   // junk bits for nodes the file does not have
    } cases[] = {
        {10, 104, 11, false}, {10, 104, 37, false}, {8, 104, 9, false},    {16, 128, 17, false},
        {3, 104, 200, false}, {0, 104, 5, false},   {13, 104, 14, true},   {1000, 104, 1009, false},
        {12, 300, 1001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " nodes of " << c.record_size << " bytes, node " << c.node);
        const RawFile raw = random_file(c.count, c.record_size, c.count * 31u + c.node, c.bits_past_count);
        dir.write("NODES.XXX", raw.bytes());
        NodeFile f;
        ASSERT_TRUE(node_file_open(path(), &f));
        EXPECT_EQ(node_file_fit(&f, c.node), NodeFit::extended);
        node_file_close(&f);

        const std::string d = file();
        const uint16_t count = node_count_for(c.node);
        const size_t bitmap = (count + 7) / 8;
        const size_t old_bitmap = raw.first_bitmap.size();
        ASSERT_EQ(d.size(), 6 + 2 * bitmap + size_t{count} * c.record_size);
        EXPECT_EQ(d.substr(0, 6), header_bytes(145, count, c.record_size));
        EXPECT_EQ(d.substr(6, old_bitmap), raw.first_bitmap) << "the first bitmap is kept";
        // The first bitmap grows at its end, so the in-use bitmap behind it has to move; the bytes
        // it used to occupy must be overwritten with zeros.
        EXPECT_EQ(d.substr(6 + old_bitmap, bitmap - old_bitmap), std::string(bitmap - old_bitmap, '\0'));
        for (uint16_t n = 1; n <= count; ++n) {
            // Node n has bit (n - 1) % 8 of byte (n - 1) / 8: node 14 is bit 5 of byte 1. The cast
            // to uint8_t keeps a byte of 0x80 or more from being sign-extended before the shift.
            const bool bit = (static_cast<uint8_t>(d[6 + bitmap + (n - 1) / 8]) >> ((n - 1) % 8)) & 1;
            // The comparison with the old count comes first for two reasons: it stops the index
            // from running past the old bitmap, and it makes a junk bit of a node the file didn't
            // have count as clear.
            const bool old_bit = n <= c.count && ((static_cast<uint8_t>(raw.in_use[(n - 1) / 8]) >> ((n - 1) % 8)) & 1);
            ASSERT_EQ(bit, old_bit) << "in-use bit of node " << n;
            const std::string record = d.substr(6 + 2 * bitmap + size_t{n - 1u} * c.record_size, c.record_size);
            if (n <= c.count) ASSERT_EQ(record, raw.records[n - 1]) << "record of node " << n;
            else ASSERT_EQ(record, std::string(c.record_size, '\0')) << "new record of node " << n;
        }
    }
}

// Room for the node is what decides: a different signature, a count that is no multiple of ten and
// records longer than 104 bytes are all accepted. Ten nodes for node 10 is the exact limit.
TEST_F(NodeFileTest, AFileWithRoomForTheNodeIsUsedAsItIs) {
    const struct Case {
        uint16_t signature;
        uint16_t count;
        uint16_t record_size;
    } cases[] = {{145, 10, 104}, {0x1234, 10, 104}, {145, 12, 128}, {0, 65, 104}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.signature << " " << c.count << " " << c.record_size);
        RawFile raw = random_file(c.count, c.record_size, c.count);
        std::string bytes = raw.bytes();
        bytes.replace(0, 2, header_bytes(c.signature, 0, 0).substr(0, 2));
        // A file longer than its header calls for is neither damaged nor trimmed.
        bytes += "trailing bytes the BBS may keep";
        dir.write("NODES.XXX", bytes);
        NodeFile f;
        ASSERT_TRUE(node_file_open(path(), &f));
        EXPECT_EQ(node_file_fit(&f, 10), NodeFit::fits);
        node_file_close(&f);
        EXPECT_EQ(file(), bytes);
    }
}

TEST_F(NodeFileTest, ADamagedFileIsBuiltAnew) {
    const std::string whole = random_file(10, 104, 1).bytes();
    // Each entry fails for its own reason. The last one would be about 19.7 MB when whole, well
    // under 2 GiB, so it is the node count of a cut file that rules it out; a cut file with a
    // believable count is completed instead, as the next test shows.
    const struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header cut", whole.substr(0, 5)},
        {"records too short", header_bytes(145, 10, 103) + std::string(4 + 10 * 103, 'x')},
        {"record size 0", header_bytes(145, 10, 0) + std::string(4, 'x')},
        {"records past 2 GiB", header_bytes(145, 65535, 65535) + std::string(64, 'x')},
        {"cut, its header counting more than a node file holds", header_bytes(145, 65535, 300) + std::string(64, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("NODES.XXX", c.bytes);
        NodeFile f;
        ASSERT_TRUE(node_file_open(path(), &f));
        EXPECT_EQ(node_file_fit(&f, 7), NodeFit::rebuilt);
        EXPECT_EQ(f.header.node_count, 10);
        node_file_close(&f);
        const std::string d = file();
        // Demands at least the 1050 bytes of a ten-node file, so that the substr calls below have
        // their full range. The zeros then prove that none of the old 'x' bytes survived within
        // it.
        ASSERT_GE(d.size(), 10u + 10 * 104);
        EXPECT_EQ(d.substr(0, 6), header_bytes(145, 10, 104));
        EXPECT_EQ(d.substr(6, 4 + 10 * 104), std::string(4 + 10 * 104, '\0'));
    }
}

// Completing differs from rebuilding in that the bytes present stay where they are, and only the
// missing tail is filled in. The last case needs both steps, completing and then extending, and
// still answers "completed".
TEST_F(NodeFileTest, AFileCutShortIsCompletedWithZerosKeepingWhatItHolds) {
    const std::string whole = random_file(10, 104, 1).bytes();
    // The 8-byte case holds the header and the first bitmap but no in-use bits. In the third, a
    // ten-node body of 1050 bytes stands behind a header for 20 nodes, so zeros are added up to 6
    // + 6 + 20 * 104 = 2092 bytes.
    const struct Case {
        const char* what;
        std::string bytes;
        uint16_t node;
        uint16_t count;   // the node count afterwards
    } cases[] = {
        {"cut one byte short", whole.substr(0, whole.size() - 1), 7, 10},
        {"cut inside the bitmaps", whole.substr(0, 8), 3, 10},
        {"header counts more nodes than there are", header_bytes(145, 20, 104) + whole.substr(6), 7, 20},
        {"cut short and too few nodes for this one", whole.substr(0, 500), 14, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("NODES.XXX", c.bytes);
        NodeFile f;
        ASSERT_TRUE(node_file_open(path(), &f));
        EXPECT_EQ(node_file_fit(&f, c.node), NodeFit::completed);
        EXPECT_EQ(f.header.node_count, c.count);
        node_file_close(&f);
        const std::string d = file();
        // Reads the count back from the case's own header, low byte first. Comparing it with the
        // final count tells whether the file was only completed or extended as well.
        const uint16_t header_count = static_cast<uint16_t>(static_cast<uint8_t>(c.bytes[2]) | static_cast<uint8_t>(c.bytes[3]) << 8);
        const size_t completed = 6 + 2 * ((header_count + 7) / 8) + size_t{header_count} * 104;
        if (c.count == header_count) {
            ASSERT_EQ(d.size(), completed);
            EXPECT_EQ(d.substr(0, c.bytes.size()), c.bytes) << "every byte the file held is kept";
            EXPECT_EQ(d.substr(c.bytes.size()), std::string(completed - c.bytes.size(), '\0'));
        } else {
            // Completed to its ten nodes, then extended: every whole record moved to its new place.
            ASSERT_EQ(d.size(), 6 + 2 * ((c.count + 7) / 8) + size_t{c.count} * 104);
            // Of 500 bytes, 490 lie behind the ten-node header and bitmaps, which makes 4 whole
            // records and part of a fifth; only the whole ones are compared. They start at 10 in
            // the old file and at 6 + 6 = 12 in the new one, so these offsets hold only for growth
            // from 10 to 20 nodes.
            const size_t whole_records = (c.bytes.size() - 10) / 104;
            for (size_t n = 0; n < whole_records; ++n)
                EXPECT_EQ(d.substr(6 + 6 + n * 104, 104), c.bytes.substr(10 + n * 104, 104)) << "record " << n + 1;
        }
    }
}

// ---- records and bits ----

struct Stamp {
    char letter;
};

// The change handed to node_record_update. The context comes as an untyped pointer and is cast
// without a check, so callers must pass a Stamp. It touches byte 0 alone, which lets a test name
// the one byte that may differ.
bool stamp(NodeRecord* record, void* context) {
    record->bytes[0] = static_cast<uint8_t>(static_cast<Stamp*>(context)->letter);
    return true;
}

TEST_F(NodeFileTest, RecordsAndBitsChangeOnlyTheirOwnBytes) {
    // Records of 110 bytes are longer than the 104 the door knows, so a write of the wrong length
    // or at the wrong stride would disturb the random bytes around it.
    const RawFile raw = random_file(20, 110, 3);
    dir.write("NODES.XXX", raw.bytes());
    NodeFile f;
    ASSERT_TRUE(node_file_open(path(), &f));
    Stamp s{'Q'};
    EXPECT_TRUE(node_record_update(&f, 12, stamp, &s));
    // The bit starts out random, so the test flips it rather than setting it: the write is then a
    // real change whatever the seed gave.
    const bool bit_before = node_in_use(&f, 12);
    EXPECT_TRUE(node_set_in_use(&f, 12, !bit_before));
    EXPECT_EQ(node_in_use(&f, 12), !bit_before);
    NodeRecord r;
    ASSERT_TRUE(node_record_read(&f, 12, &r));
    EXPECT_EQ(r.bytes[0], 'Q');
    // Nodes 0 and 21 lie just outside the range 1 to 20. The calls refused here run before the
    // file is compared, so the comparison also shows that they wrote nothing.
    EXPECT_FALSE(node_record_read(&f, 21, &r)) << "past the node count";
    EXPECT_FALSE(node_record_read(&f, 0, &r));
    EXPECT_FALSE(node_record_update(&f, 21, stamp, &s));
    EXPECT_FALSE(node_set_in_use(&f, 21, true));
    node_file_close(&f);

    std::string expected = raw.bytes();
    const size_t record_12 = 6 + 2 * 3 + 11 * 110;
    expected[record_12] = 'Q';
    expected[6 + 3 + 1] = static_cast<char>(expected[6 + 3 + 1] ^ (1 << 3));   // node 12: byte 1, bit 3
    EXPECT_EQ(file(), expected);
}

TEST_F(NodeFileTest, TheInUseBitmapPastTheFileReadsAsZeros) {
    // For 100 nodes each bitmap takes 13 bytes, so the in-use bits start at 19. The file is only
    // 26 bytes long and holds 7 of them, indexes 0 to 6; the rest must read as zeros and not as an
    // error. Record 1 would start at 32, past the end.
    dir.write("NODES.XXX", header_bytes(145, 100, 104) + std::string(20, '\xFF'));
    NodeFile f;
    ASSERT_TRUE(node_file_open(path(), &f));
    uint8_t bits[13];
    ASSERT_TRUE(node_read_in_use(&f, 0, bits, 13));
    EXPECT_EQ(bits[0], 0xFF);
    EXPECT_EQ(bits[6], 0xFF);
    EXPECT_EQ(bits[7], 0);
    EXPECT_EQ(bits[12], 0);
    NodeRecord r;
    EXPECT_FALSE(node_record_read(&f, 1, &r)) << "the record is not in the file";
    Stamp s{'Q'};
    EXPECT_FALSE(node_record_update(&f, 1, stamp, &s)) << "and is not made up either";
    node_file_close(&f);
}

TEST_F(NodeFileTest, AChatRequestGoesOnlyIntoARecordInUse) {
    NodeFileFixture nodes = default_node_file(10);
    node_set_status(nodes, 4, 'D', "JOHN DOE", "TAMPA, FL", "");
    ASSERT_TRUE(write_node_file(path(), nodes));
    const std::string before = file();
    EXPECT_TRUE(node_request_chat(path(), 4, 9));
    EXPECT_FALSE(node_request_chat(path(), 5, 9)) << "nobody on node 5";
    EXPECT_FALSE(node_request_chat(path(), 11, 9)) << "no node 11";
    EXPECT_FALSE(node_request_chat(dir.at("MISSING.XXX"), 4, 9));
    std::string expected = before;
    // Node 4's record starts at 10 + 3 * 104 = 322, and the request is a 16-bit number at byte 2
    // of it, low byte first. For node 9 only the low byte changes. The refused requests above must
    // leave no trace in this comparison.
    expected[10 + 3 * 104 + 2] = 9;
    EXPECT_EQ(file(), expected);
}

// ---- locks ----

// Another node holding a byte range of the file: a second handle of its own, as another
// process's would be (the locks conflict between handles of one process too).
struct OtherNode {
    int16_t handle = -1;
    uint32_t offset = 0;
    uint32_t length = 0;

    bool hold(const std::string& path, uint32_t at, uint32_t len) {
        uint16_t error = 0;
        // Opened so that others may open the file too; only the byte range locked below is kept
        // from the door.
        handle = dos_open(path.c_str(), DOS_OPEN_READ_WRITE | DOS_DENY_NONE, &error);
        offset = at;
        length = len;
        return handle >= 0 && dos_lock(handle, at, len, true, &error);
    }
    // Gives up the lock but leaves the handle open, so the destructor still has it to close.
    void release() {
        uint16_t error = 0;
        if (handle >= 0) dos_lock(handle, offset, length, false, &error);
    }
    ~OtherNode() {
        uint16_t error = 0;
        if (handle >= 0) dos_close(handle, &error);
    }
};

// The other node lets go after the door has read its clock this many times.
OtherNode* releasing_node;
int reads_until_release;

// Stands in for the door's clock, which lets the lock come free in the middle of the door's wait
// without a second thread or process. The counter passes zero just once and then goes negative, so
// the release isn't repeated. While no node is set, the reads aren't counted.
DosTime releasing_clock() {
    if (releasing_node && --reads_until_release == 0) releasing_node->release();
    return dos_get_time();
}

TEST_F(NodeFileTest, ALockAnotherNodeHoldsIsWaitedFor) {
    ASSERT_TRUE(write_node_file(path(), default_node_file(10)));
    const uint32_t record_3 = 10 + 2 * 104;
    OtherNode other;
    ASSERT_TRUE(other.hold(path(), record_3, 104));
    releasing_node = &other;
    reads_until_release = 40;   // well inside one round of tries
    ::door_clock.read_clock = releasing_clock;
    NodeFile f;
    ASSERT_TRUE(node_file_open(path(), &f));
    Stamp s{'W'};
    EXPECT_TRUE(node_record_update(&f, 3, stamp, &s));
    node_file_close(&f);
    // Without this check the test would also pass if the two locks never conflicted; a count of
    // zero or less proves that the door read the clock at least 40 times and the release took
    // place.
    EXPECT_LE(reads_until_release, 0) << "the door waited for the other node";
    EXPECT_EQ(file()[record_3], 'W');
    EXPECT_EQ(screen_count("DOS error"), 0);
    // The clock hook follows this pointer, so it must be cleared before the local node it points
    // to goes away.
    releasing_node = nullptr;
}

TEST_F(NodeFileTest, ALockThatNeverComesFreeIsReportedOnceAndNothingIsWritten) {
    ASSERT_TRUE(write_node_file(path(), default_node_file(10)));
    const std::string before = file();
    // One locked byte is enough to block a change: offset 268 lies inside record 3, which spans
    // 218 to 321, and offset 8 is the in-use byte that nodes 1 to 8 share.
    const struct Case {
        const char* what;
        uint32_t offset;
        uint32_t length;
    } cases[] = {{"record", 10 + 2 * 104 + 50, 1}, {"bitmap byte", 8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The screen is emptied for each case, so the counts of one report below don't include the
        // report of the case before.
        local_clear();
        OtherNode other;
        ASSERT_TRUE(other.hold(path(), c.offset, c.length));
        NodeFile f;
        ASSERT_TRUE(node_file_open(path(), &f));
        Stamp s{'W'};
        const bool done = std::string(c.what) == "record" ? node_record_update(&f, 3, stamp, &s) : node_set_in_use(&f, 3, true);
        EXPECT_FALSE(done);
        node_file_close(&f);
        EXPECT_EQ(file(), before);
        EXPECT_EQ(screen_count(" DOS error [33] on file ["), 1) << testing::PrintToString(screen_lines());
        EXPECT_EQ(screen_count("] during [LOCK]"), 1);
    }
}

TEST_F(NodeFileTest, OneNodeAtATimeHasTheFileOpen) {
    ASSERT_TRUE(write_node_file(path(), default_node_file(10)));
    NodeFile first;
    ASSERT_TRUE(node_file_open(path(), &first));
    NodeFile second;
    EXPECT_FALSE(node_file_open(path(), &second)) << "the header stays locked while the first has the file";
    // A failed open leaves no handle behind, so the second needs no close before it is tried
    // again.
    EXPECT_EQ(second.handle, NO_HANDLE);
    node_file_close(&first);
    ASSERT_TRUE(node_file_open(path(), &second));
    node_file_close(&second);
}

}  // namespace
