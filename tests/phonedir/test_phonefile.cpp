// The directory file: creation, the record layout, the page arithmetic,
// the loads with their forced NULs and empty slots, and the files that
// are refused without being touched.
#include "support/phonedir_fixture.h"

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class PhoneFile : public PhoneDirTest {};

TEST_F(PhoneFile, NewFileIsTheHeaderOnlyAndLoadsEmptySlots)
{
    ASSERT_EQ(phone_dir_open(1), 1);
    const std::string b = file_bytes("ZR.DIR");
    ASSERT_EQ(b.size(), 128u);
    // The 128 bytes are two zeros, the 14-character tag with its NUL, and 111 zeros of filler: 2 +
    // 15 + 111. The lengths are given explicitly because a string built from a plain literal would
    // stop at the first NUL.
    EXPECT_EQ(b.substr(0, 2), std::string(2, '\0'));
    EXPECT_EQ(b.substr(2, 15), std::string("ZR VOLTA 15.00\0", 15));
    EXPECT_EQ(b.substr(17), std::string(111, '\0'));
    EXPECT_EQ(phone_page_count(), 0);
    // The page count leaves out the header and is 0 here, yet loading page 0 is allowed and gives
    // 16 empty slots. That is how a new directory can be shown and filled before any record
    // exists.
    phone_page_load(0);
    for (const PhoneEntry &e : phone_page.entry)
        EXPECT_NE(e.empty, 0);
    EXPECT_NE(screen_text().find("Creating Phone Directory"), std::string::npos);
}

TEST_F(PhoneFile, FirstStoredPageGivesTheFieldsAtTheirOffsets)
{
    // phone_entry_init takes the new entry's speed from here; it turns up at offset 118 as 60 09
    // 00 00, which is 2400 with the low byte first.
    settings.BA = 2400;
    ASSERT_EQ(phone_dir_open(0), 1);
    phone_page_load(0);
    PhoneEntry &e = phone_page.entry[0];
    phone_entry_init(e);
    strcpy(e.name, "Night Owl");
    strcpy(e.hours, "24h");
    strcpy(e.password, "secret");
    // Each byte of these numbers is different, so a swapped order or a shifted offset cannot pass
    // by chance: 0x0102 must be stored as 02 01.
    e.calls = 0x0102;
    e.minutes = 0x03040506;
    e.bytes_sent = 0x0708090A;
    e.bytes_received = 0x0B0C0D0E;
    strcpy(e.phone, "-5551234");
    strcpy(e.date, "12-21-26");
    strcpy(e.time, "12:00");
    e.parity = 1;
    e.transfer = 'F';
    strcpy(e.script, "OWL.SCR");
    e.vt100 = 'T';
    e.strip = 'F';
    e.half_duplex = 'T';
    strcpy(e.comment1, "first");
    strcpy(e.comment2, "second");
    ASSERT_EQ(phone_page_store(0), 1);
    const std::string b = file_bytes("ZR.DIR");
    // Storing always writes the whole page, even for one entry in use: 128 + 16 * 256 = 4224.
    ASSERT_EQ(b.size(), 4224u);
    const std::string r = b.substr(128, 256);
    struct Field {
        size_t at;
        std::string bytes;
    };
    // These offsets are the format on disk, so moving a member of PhoneEntry breaks existing
    // directories. The three bytes at 122 are parity, data bits and stop bits, those at 139 are
    // the vt100, strip and half-duplex flags, and the 37 zeros from 219 fill the record up to 256.
    const std::vector<Field> fields = {
        {0, std::string("\0", 1)}, {1, "\x20"}, {2, "Night Owl"}, {33, "24h"}, {43, "secret"},
        {74, "\x02\x01"}, {76, "\x06\x05\x04\x03"}, {80, "\x0A\x09\x08\x07"}, {84, "\x0E\x0D\x0C\x0B"},
        {88, "-5551234"}, {103, "12-21-26"}, {112, "12:00"}, {118, std::string("\x60\x09\0\0", 4)},
        {122, std::string("\x01\x08\x01", 3)}, {125, "F"}, {126, "OWL.SCR"}, {139, "TFT"},
        {142, "first"}, {176, "second"}, {219, std::string(37, '\0')},
    };
    for (const Field &f : fields)
        EXPECT_EQ(r.substr(f.at, f.bytes.size()), f.bytes) << "offset " << f.at;
    // The first byte of a record is its empty flag: 1 for a free slot, 0 for one in use.
    for (int k = 1; k < 16; k++)
        EXPECT_EQ(b[128 + 256 * k], 1) << "slot " << k << " stays empty";
}

TEST_F(PhoneFile, PartialPageCountsAndLoadsItsMissingRecordsEmpty)
{
    std::string b = header();
    PhoneEntry full = entry("Page zero");
    for (int k = 0; k < 16; k++)
        b.append(reinterpret_cast<const char *>(&full), sizeof full);
    // Ten bytes of a 256-byte record: the empty flag, the mark, the seven letters and the
    // literal's own NUL. The page count has to round up for them to be reachable.
    b += std::string("\0\x20Partial", 10);
    write_file("ZR.DIR", b);
    ASSERT_EQ(phone_dir_open(0), 1);
    EXPECT_EQ(phone_page_count(), 2);
    EXPECT_EQ(phone_page_offset(1), 128 + 4096);
    phone_page_load(1);
    EXPECT_EQ(phone_page.entry[0].empty, 0);
    EXPECT_STREQ(phone_page.entry[0].name, "Partial");
    for (int k = 1; k < 16; k++)
        EXPECT_EQ(phone_page.entry[k].empty, 1) << k;
    // The page buffer is shared by all loads, so a page past the end must overwrite what page 1
    // left there, or old entries would appear in it.
    phone_page_load(7);
    for (const PhoneEntry &e : phone_page.entry)
        EXPECT_EQ(e.empty, 1) << "a page beyond the end";
    EXPECT_EQ(file_bytes("ZR.DIR"), b) << "loading changes nothing on disk";
}

TEST_F(PhoneFile, FullFieldsAreCutAtTheirLastByte)
{
    PhoneEntry e = entry("x");
    uint8_t *raw = reinterpret_cast<uint8_t *>(&e);
    // Leaves the empty flag and the mark alone and overruns everything else, the number fields
    // included, so no text field has a NUL of its own.
    memset(raw + 2, 'A', 254);   // every byte after the flags
    write_dir({e});
    ASSERT_EQ(phone_dir_open(0), 1);
    phone_page_load(0);
    const PhoneEntry &l = phone_page.entry[0];
    // The load puts a NUL into the last byte of each text field, so one of 31 bytes keeps 30
    // characters. Without it the name would run on into the hours and beyond.
    EXPECT_EQ(std::string(l.name), std::string(30, 'A'));
    EXPECT_EQ(std::string(l.hours), std::string(9, 'A'));
    EXPECT_EQ(std::string(l.password), std::string(30, 'A'));
    EXPECT_EQ(std::string(l.phone), std::string(14, 'A'));
    EXPECT_EQ(std::string(l.date), std::string(8, 'A'));
    EXPECT_EQ(std::string(l.time), std::string(5, 'A'));
    EXPECT_EQ(std::string(l.script), std::string(12, 'A'));
    EXPECT_EQ(std::string(l.comment1), std::string(32, 'A'));
    EXPECT_EQ(std::string(l.comment2), std::string(42, 'A'));
}

TEST_F(PhoneFile, ForeignFilesAreRefusedAndLeftAlone)
{
    std::string older = header();
    older[2 + 13] = '1';   // "ZR VOLTA 15.01"
    std::string random;
    // A fixed formula instead of a random generator gives the same bytes on every run, so a
    // failure can be repeated.
    for (int i = 0; i < 5000; i++)
        random.push_back(static_cast<char>((i * 7919 + 13) & 0xFF));
    struct Case {
        const char *what;
        std::string bytes;
    };
    // A file that exists but is empty counts as foreign too: only a missing file is created anew.
    // The byte comparison below shows that no header was written into it.
    const std::vector<Case> cases = {
        {"a tag one character off", older + std::string(4096, '\0')},
        {"a truncated header", header().substr(0, 10)},
        {"an empty file", ""},
        {"random bytes", random},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("ZR.DIR", c.bytes);
        con_clrscr();
        EXPECT_EQ(phone_dir_open(1), 0);
        EXPECT_FALSE(phone_dir_is_open);
        EXPECT_EQ(file_bytes("ZR.DIR"), c.bytes);
        EXPECT_NE(screen_text().find("is not in ZR VOLTA 15.00 format."), std::string::npos);
    }
}

TEST_F(PhoneFile, GarbageRecordsLoadWithoutHarm)
{
    std::string b = header();
    // Three pages of 16 records. The multiplication is done in unsigned arithmetic, where wrapping
    // round is defined, and the shift picks well-mixed middle bits.
    for (int i = 0; i < 4096 * 3; i++)
        b.push_back(static_cast<char>((i * 2654435761u >> 13) & 0xFF));
    write_file("ZR.DIR", b);
    ASSERT_EQ(phone_dir_open(0), 1);
    EXPECT_EQ(phone_page_count(), 3);
    for (int p = 0; p < 3; p++) {
        phone_page_load(p);
        for (int k = 0; k < 16; k++) {
            char row[100];
            // The entry numbers run from 1 to 48 and k % 6 goes through all six column sets, so
            // every kind of field is formatted from garbage. The row must still fit the 78 columns
            // inside the window.
            phone_entry_row(phone_page.entry[k], p * 16 + k + 1, k % 6, row, sizeof row);
            EXPECT_LE(strlen(row), 78u);
        }
    }
    EXPECT_EQ(file_bytes("ZR.DIR"), b);
}

} // namespace
