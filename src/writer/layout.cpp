// layout.cpp - VRK records byte for byte, and whole archives laid out from their members
#include "layout.h"

#include "crc16.h"

// Turns entry and trailer fields into their fixed-size records and joins them with the stored
// bytes into an archive. build_archive lays out the image and the members, noting each start
// position, then hands the entries to encode_directory, which appends one record per entry and the
// trailer. Values go out as given, without a check, so sizes, CRCs and methods must be right
// before the call.
std::vector<uint8_t> encode_entry(const entry_fields &e)
{
    std::vector<uint8_t> b(e.extended ? entry_extended_size : entry_record_size, 0);
    // With the name "A.TXT", bytes 0 to 4 hold the name, byte 5 the NUL and the rest name_tail. A
    // name that fills the field gets no NUL, and a longer one is cut.
    for (size_t i = 0; i < entry_name_size; i++)
        b[entry_name_offset + i] = i < e.name.size() ? (uint8_t)e.name[i] : i == e.name.size() ? 0 : e.name_tail;
    put_le32(&b[entry_expanded_offset], (uint32_t)e.expanded_size);
    put_le32(&b[entry_time_offset], e.time);
    put_le32(&b[entry_stored_offset], (uint32_t)e.stored_size);
    put_le32(&b[entry_position_offset], (uint32_t)e.position);
    b[entry_method_offset] = e.method;
    put_le16(&b[entry_crc_offset], e.crc);
    if (e.extended) {
        uint8_t *x = &b[extension_offset];
        for (int i = 0; i < extension_signature_size; i++)
            x[extension_signature_offset + i] = (uint8_t)extension_signature[i];
        x[extension_version_offset] = extension_version;
        x[extension_flags_offset] = e.extension_flags;
    }
    return b;
}

std::vector<uint8_t> encode_trailer(const trailer_fields &t)
{
    // Bytes that no field below covers stay zero.
    std::vector<uint8_t> b(trailer_record_size, 0);
    put_le16(&b[trailer_size_offset], t.trailer_size);
    b[trailer_entry_size_offset] = t.entry_size;
    put_le32(&b[trailer_time_offset], t.archive_time);
    put_le32(&b[trailer_count_offset], (uint32_t)t.entry_count);
    for (int i = 0; i < magic_size; i++)
        b[trailer_magic_offset + i] = (uint8_t)magic_bytes[i];
    return b;
}

uint16_t crc16_of_bytes(const std::vector<uint8_t> &data)
{
    // The CRC starts from 0, and the length is passed as 32 bits.
    return crc16_update(0, data.data(), (uint32_t)data.size());
}

entry_fields image_entry(const std::vector<uint8_t> &image, const std::string &name, uint32_t time)
{
    entry_fields self;
    self.name = name;
    self.expanded_size = (int32_t)image.size();
    self.stored_size = (int32_t)image.size();
    self.position = 0;
    self.method = method_stored;
    self.time = time;
    self.crc = crc16_of_bytes(image);
    return self;
}

std::vector<uint8_t> build_archive(const std::vector<uint8_t> &image, const std::string &image_name,
                                   uint32_t image_time, std::vector<member_data> members,
                                   uint32_t archive_time)
{
    std::vector<uint8_t> out = image;
    std::vector<entry_fields> entries;
    // An empty image gets no entry, and the first member then starts at position 0.
    if (!image.empty())
        entries.push_back(image_entry(image, image_name, image_time));
    for (auto &m : members) {
        // Taken before the bytes are appended: behind a 1000-byte image, members of 300 and 200
        // bytes get positions 1000 and 1300. The entry's stored_size is not derived from stored,
        // so the caller must have set it to match.
        m.entry.position = (int32_t)out.size();
        out.insert(out.end(), m.stored.begin(), m.stored.end());
        entries.push_back(m.entry);
    }
    std::vector<uint8_t> directory = encode_directory(std::move(entries), archive_time);
    out.insert(out.end(), directory.begin(), directory.end());
    return out;
}

std::vector<uint8_t> encode_directory(std::vector<entry_fields> entries, uint32_t archive_time)
{
    // One entry that needs vrk's extension block gives it to every entry
    // (they all have one size); else the archive is the plain format's.
    bool extended = false;
    for (const auto &e : entries)
        extended |= e.extended;
    std::vector<uint8_t> out;
    for (auto &e : entries) {
        // Only the size is made uniform; each entry keeps its own extension_flags.
        e.extended = extended;
        auto b = encode_entry(e);
        out.insert(out.end(), b.begin(), b.end());
    }
    trailer_fields t;
    t.archive_time = archive_time;
    t.entry_count = (int32_t)entries.size();
    // Must agree with the record length encode_entry chose above; the default is the plain size.
    if (extended)
        t.entry_size = entry_extended_size;
    auto b = encode_trailer(t);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}
