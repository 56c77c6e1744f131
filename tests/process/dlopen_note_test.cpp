// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The ELF note through which the program declares the libraries it opens at run time. Packaging
// tools build dependencies from it, so a library marked anything but required would make the
// game installable without it.
#include "support/pattern.hpp"
#include "support/process.hpp"

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t dlopenNoteType = 0x407c0c0a;

// An unsigned field of `size` bytes at `offset` of `bytes`, in either byte order.
std::uint64_t field(const std::string& bytes, std::uint64_t offset, unsigned size, bool big) {
    if (offset + size > bytes.size())
        throw std::out_of_range("ELF field beyond the end of its data");
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[offset + (big ? i : size - 1 - i)]);
        value = value << 8 | byte;
    }
    return value;
}

// The sections and notes of an ELF file of either class and byte order.
class ElfFile {
  public:
    explicit ElfFile(std::string bytes) : bytes_(std::move(bytes)) {}

    bool valid() const {
        return bytes_.size() >= EI_NIDENT && bytes_.compare(0, SELFMAG, ELFMAG) == 0 &&
               (wide() || bytes_[EI_CLASS] == ELFCLASS32);
    }

    // The contents of every section of this name.
    std::vector<std::string> sections(const std::string& name) const {
        const std::uint64_t table =
            word(offsetof(Elf32_Ehdr, e_shoff), offsetof(Elf64_Ehdr, e_shoff));
        const std::uint64_t entrySize =
            half(offsetof(Elf32_Ehdr, e_shentsize), offsetof(Elf64_Ehdr, e_shentsize));
        const std::uint64_t count =
            half(offsetof(Elf32_Ehdr, e_shnum), offsetof(Elf64_Ehdr, e_shnum));
        const std::uint64_t namesIndex =
            half(offsetof(Elf32_Ehdr, e_shstrndx), offsetof(Elf64_Ehdr, e_shstrndx));
        const auto contents = [&](std::uint64_t index) {
            const std::uint64_t h = table + index * entrySize;
            const std::uint64_t offset =
                word(h + offsetof(Elf32_Shdr, sh_offset), h + offsetof(Elf64_Shdr, sh_offset));
            const std::uint64_t size =
                word(h + offsetof(Elf32_Shdr, sh_size), h + offsetof(Elf64_Shdr, sh_size));
            if (offset + size > bytes_.size())
                throw std::out_of_range("section beyond the end of the file");
            return bytes_.substr(offset, size);
        };
        const std::string names = contents(namesIndex) + '\0';
        std::vector<std::string> found;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t h = table + i * entrySize;
            const std::uint64_t nameOffset =
                field(bytes_, h + offsetof(Elf64_Shdr, sh_name), 4, big());
            if (nameOffset < names.size() && names.c_str() + nameOffset == name)
                found.push_back(contents(i));
        }
        return found;
    }

    // The descriptors of the notes of `type` from `owner` in a note section's contents. Name
    // and descriptor are each padded to 4 bytes, in ELF32 and ELF64 alike.
    std::vector<std::string> notes(const std::string& section, const std::string& owner,
                                   std::uint32_t type) const {
        std::vector<std::string> found;
        const auto pad = [](std::uint64_t n) { return (n + 3) / 4 * 4; };
        for (std::uint64_t at = 0; at + 12 <= section.size();) {
            const std::uint64_t nameSize = field(section, at, 4, big());
            const std::uint64_t descriptionSize = field(section, at + 4, 4, big());
            const std::uint64_t noteType = field(section, at + 8, 4, big());
            const std::uint64_t name = at + 12;
            const std::uint64_t description = name + pad(nameSize);
            if (description + descriptionSize > section.size())
                throw std::out_of_range("note beyond the end of its section");
            // The owner's name is stored with its terminating NUL.
            if (noteType == type && section.substr(name, nameSize) == owner + '\0')
                found.push_back(section.substr(description, descriptionSize));
            at = description + pad(descriptionSize);
        }
        return found;
    }

  private:
    bool wide() const { return bytes_[EI_CLASS] == ELFCLASS64; }
    bool big() const { return bytes_[EI_DATA] == ELFDATA2MSB; }
    // Fields 4 bytes wide in ELF32 and 8 in ELF64, and fields 2 bytes wide in both.
    std::uint64_t word(std::uint64_t offset32, std::uint64_t offset64) const {
        return wide() ? field(bytes_, offset64, 8, big()) : field(bytes_, offset32, 4, big());
    }
    std::uint64_t half(std::uint64_t offset32, std::uint64_t offset64) const {
        return field(bytes_, wide() ? offset64 : offset32, 2, big());
    }

    std::string bytes_;
};

TEST(DlopenNoteTest, DeclaresBothLibrariesAsRequiredByTheirSonames) {
    const ElfFile program(support::readFile(RALLO_PARVOLO));
    ASSERT_TRUE(program.valid()) << RALLO_PARVOLO << " is not an ELF file";
    const auto sections = program.sections(".note.dlopen");
    ASSERT_EQ(sections.size(), 1u) << "no .note.dlopen section, or several";
    const auto notes = program.notes(sections.front(), "FDO", dlopenNoteType);
    ASSERT_EQ(notes.size(), 1u);

    // The descriptor is a JSON array of objects, NUL-terminated. Each object is read by its
    // members, in whatever order and spacing they come.
    const std::string& json = notes.front();
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.back(), '\0') << "the JSON text is not NUL-terminated";
    const std::string priority = R"re("priority"\s*:\s*"([^"]*)")re";
    const std::string soname = R"re("soname"\s*:\s*\[\s*"([^"]*)"\s*\])re";
    std::map<std::string, std::string> priorities; // by soname
    for (const auto& object : support::searchAll(json, R"(\{[^{}]*\})")) {
        const std::string& member = object[0];
        const auto s = support::searchFirst(member, soname);
        ASSERT_TRUE(s.has_value()) << "no single soname in " << member;
        const auto p = support::searchFirst(member, priority);
        ASSERT_TRUE(p.has_value()) << "no priority in " << member;
        EXPECT_TRUE(priorities.emplace((*s)[1], (*p)[1]).second) << "declared twice: " << (*s)[1];
    }
    const std::map<std::string, std::string> expected = {{"libSDL2-2.0.so.0", "required"},
                                                         {"libSDL2_ttf-2.0.so.0", "required"}};
    EXPECT_EQ(priorities, expected) << json;
}

} // namespace
