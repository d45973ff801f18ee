// PLY: a text header ("ply", "format ascii|binary_little_endian|binary_big_endian 1.0",
// "element NAME COUNT", "property TYPE NAME", "property list COUNT_TYPE INDEX_TYPE NAME",
// "end_header"), then the elements in the order declared. The vertex element's x, y and z and the
// face element's vertex_indices (or vertex_index) list are read; every other property and element
// is skipped and reported.
#include <algorithm>
#include <cstring>
#include <optional>

#include "formats.h"
#include "text_chunks.h"

namespace meshfiles::detail {

namespace {

// A new enumerator needs a case in size_of() and in with_integer_type(). is_integer() takes every
// type that it does not name as floating for an integer.
enum class Scalar { int8, uint8, int16, uint16, int32, uint32, float32, float64 };

struct ScalarName {
    const char* name;
    Scalar type;
};
// Each type has two spellings, the C-like one and the one with its width. scalar() compares them
// exactly, so a name in capitals is refused as unknown.
constexpr ScalarName kScalarNames[] = {
    {"char", Scalar::int8},      {"int8", Scalar::int8},       {"uchar", Scalar::uint8},
    {"uint8", Scalar::uint8},    {"short", Scalar::int16},     {"int16", Scalar::int16},
    {"ushort", Scalar::uint16},  {"uint16", Scalar::uint16},   {"int", Scalar::int32},
    {"int32", Scalar::int32},    {"uint", Scalar::uint32},     {"uint32", Scalar::uint32},
    {"float", Scalar::float32},  {"float32", Scalar::float32}, {"double", Scalar::float64},
    {"float64", Scalar::float64}};

// The bytes that one value takes in a binary file. The offsets, record lengths and size checks of
// the binary path all rest on it.
std::size_t size_of(Scalar type) {
    switch (type) {
        case Scalar::int8:
        case Scalar::uint8:
            return 1;
        case Scalar::int16:
        case Scalar::uint16:
            return 2;
        case Scalar::int32:
        case Scalar::uint32:
        case Scalar::float32:
            return 4;
        case Scalar::float64:
            return 8;
    }
    // Every enumerator returned above; this serves a value outside the enumeration.
    return 0;
}

bool is_integer(Scalar type) {
    return type != Scalar::float32 && type != Scalar::float64;
}

// One 'property' line of the header. For a list, `type` is that of its values and `count_type`
// that of the length before them; for a scalar `count_type` keeps its default and is not read.
// property_line() sets `role` once, and the reading code goes by it instead of comparing names
// again.
struct Property {
    std::string name;
    Scalar type = Scalar::float32;
    bool is_list = false;
    Scalar count_type = Scalar::uint8;
    int role = -1;  // vertex: axis 0, 1, 2; face: 3 for the index list; -1 skipped
};

// One 'element' line with the properties that follow it, in file order. That order is the layout
// of each item, so it must not be changed. `header_line` serves the messages of check_counts(),
// which runs when the header is already behind.
struct Element {
    std::string name;
    std::uint64_t count = 0;
    std::vector<Property> properties;
    long long header_line = 0;
};

// The role after the three axes. Code that indexes xyz or axes by role must rule this value out or
// know that its property is no list.
constexpr int kIndexList = 3;

// One value of a binary file, `swap` when its byte order is not the machine's.
template <typename T>
T load(const unsigned char* bytes, bool swap) {
    // The bytes go through a copy because `bytes` may point anywhere in a buffer, at an address
    // that T's alignment does not allow. Example: the file bytes 00 00 00 05, swapped on a
    // little-endian machine, become 05 00 00 00 and load as 5.
    unsigned char copy[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        copy[i] = bytes[swap ? sizeof(T) - 1 - i : i];
    }
    T value;
    std::memcpy(&value, copy, sizeof value);
    return value;
}

// Calls `use` with a value of the integer type `type` names (its value unused: only its type
// serves); false, without a call, for the floating types.
template <typename Use>
bool with_integer_type(Scalar type, Use&& use) {
    switch (type) {
        case Scalar::int8:
            use(std::int8_t{});
            return true;
        case Scalar::uint8:
            use(std::uint8_t{});
            return true;
        case Scalar::int16:
            use(std::int16_t{});
            return true;
        case Scalar::uint16:
            use(std::uint16_t{});
            return true;
        case Scalar::int32:
            use(std::int32_t{});
            return true;
        case Scalar::uint32:
            use(std::uint32_t{});
            return true;
        case Scalar::float32:
        case Scalar::float64:
            break;
    }
    return false;
}

// Every integer type fits in a long long, so the uint32 value 4294967295 stays positive and does
// not turn into -1. A floating type would give -1, but callers do not pass one: property_line()
// refuses floating list counts and indices, and binary_as_double() handles those types itself.
long long binary_as_integer(const unsigned char* bytes, Scalar type, bool swap) {
    long long value = -1;
    with_integer_type(type, [&](auto tag) { value = load<decltype(tag)>(bytes, swap); });
    return value;
}

double binary_as_double(const unsigned char* bytes, Scalar type, bool swap) {
    switch (type) {
        case Scalar::float32:
            // The four bytes are loaded as an integer, so a byte swap works on plain bits, and
            // float_bits_to_double() makes the value from them.
            return float_bits_to_double(load<std::uint32_t>(bytes, swap));
        case Scalar::float64:
            return load<double>(bytes, swap);
        default:
            // At most 32 bits: the double holds the integer exactly.
            return static_cast<double>(binary_as_integer(bytes, type, swap));
    }
}

// The number 1 in two bytes is stored as 01 00 on a little-endian machine and as 00 01 on a
// big-endian one, so its first byte tells them apart.
bool machine_is_little_endian() {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Reads one file, once: the header fills elements_, check_counts() holds those declarations
// against the file's size, and the values then go to mesh_ by the text or the binary path. The
// header's data does not change after that, which lets worker threads read it while chunks are
// parsed.
class PlyReader {
  public:
    explicit PlyReader(ByteInput& input) : input_(input), mesh_(input) {}

    Mesh read(const ReadOptions& options, ReadReport& report) {
        // The order of these steps matters. check_counts() needs the whole header and must come
        // before reserve(), which sizes memory from the counts. vertex_count_ must be set before
        // any value is read, since every face index is checked against it, even where the faces
        // stand before the vertices.
        read_header();
        report.encoding = encoding_;
        check_counts();
        const Element* vertices = find("vertex");
        if (vertices == nullptr) {
            input_.fail("the header declares no 'vertex' element");
        }
        vertex_count_ = vertices->count;
        const Element* faces = find("face");
        // A count above kMaxSetCount is cut to it here, for the reservation alone; the reading
        // still goes by the declared count.
        mesh_.reserve(
            static_cast<long long>(std::min<std::uint64_t>(vertex_count_, kMaxSetCount)),
            faces ? static_cast<long long>(std::min<std::uint64_t>(faces->count, kMaxSetCount))
                  : 0);
        if (encoding_ == Encoding::ascii) {
            read_ascii(options);
        } else {
            read_binary();
        }
        // Done after the values, so that these notes follow those that read_header() made about
        // header lines it did not know.
        for (const Element& element : elements_) {
            count_skipped(element);
        }
        add_notes(report);
        return mesh_.finish(report);
    }

  private:
    void read_header() {
        std::string_view line;
        if (!input_.next_line(line) || line != "ply") {
            input_.fail_at_line("not a PLY file: it does not begin with the line 'ply'");
        }
        // The format line may stand anywhere before 'end_header', so whether there was one is
        // known only after the loop.
        bool have_format = false;
        for (;;) {
            if (!input_.next_line(line)) {
                input_.fail_at_line("the file ends inside the header (no 'end_header')");
            }
            std::string_view rest = line;
            const std::string_view keyword = first_token(rest);
            if (keyword == "end_header") {
                break;
            }
            // An empty keyword is a blank line, passed over like a comment and without a note.
            if (keyword == "comment" || keyword == "obj_info" || keyword.empty()) {
                continue;
            }
            if (keyword == "format") {
                format_line(rest);
                have_format = true;
            } else if (keyword == "element") {
                element_line(rest);
            } else if (keyword == "property") {
                property_line(rest);
            } else {
                // Some writers put a bare comment in the header; it holds no data.
                skipped_.push_back("skipped the header line " +
                                   std::to_string(input_.line_number()) + " " + quoted(line));
            }
        }
        if (!have_format) {
            input_.fail_at_line("the header has no 'format' line");
        }
    }

    // Sets encoding_ and, from it, swap_. The name is checked before the version, so a line wrong
    // in both is reported for its name.
    void format_line(std::string_view rest) {
        const std::string_view name = first_token(rest);
        const std::string_view version = first_token(rest);
        if (name == "ascii") {
            encoding_ = Encoding::ascii;
        } else if (name == "binary_little_endian") {
            encoding_ = Encoding::binary;
        } else if (name == "binary_big_endian") {
            encoding_ = Encoding::binary_big_endian;
        } else {
            input_.fail_at_line("unknown PLY format " + quoted(name));
        }
        if (version != "1.0") {
            input_.fail_at_line("PLY version " + quoted(version) + " is not read (only 1.0)");
        }
        // True when the file's byte order differs from the machine's. On a little-endian machine a
        // little-endian file gives true != true, no swap, and a big-endian one false != true, a
        // swap. For a text file the result has no meaning, and the text path does not use it.
        swap_ = (encoding_ == Encoding::binary) != machine_is_little_endian();
    }

    // Adds an element without properties; the property lines that follow fill it. A count that is
    // missing, is no integer or is negative is refused here, so the cast to unsigned below keeps
    // its value.
    void element_line(std::string_view rest) {
        Element element;
        element.name = std::string(first_token(rest));
        const std::string_view count = first_token(rest);
        long long value = 0;
        if (element.name.empty() || !parse_integer(count, value) || value < 0) {
            input_.fail_at_line("an element needs a name and a count, found " +
                                quoted(element.name + " " + std::string(count)));
        }
        element.count = static_cast<std::uint64_t>(value);
        element.header_line = input_.line_number();
        elements_.push_back(std::move(element));
    }

    Scalar scalar(std::string_view name) {
        for (const ScalarName& known : kScalarNames) {
            if (name == known.name) {
                return known.type;
            }
        }
        input_.fail_at_line("unknown property type " + quoted(name));
    }

    // The line belongs to the element declared last. A list's tokens come as count type, value
    // type, name, and a scalar's as type, name, so `type` is read a second time once 'list' is
    // seen.
    void property_line(std::string_view rest) {
        if (elements_.empty()) {
            input_.fail_at_line("a property before any element");
        }
        Element& element = elements_.back();
        Property property;
        std::string_view type = first_token(rest);
        if (type == "list") {
            property.is_list = true;
            property.count_type = scalar(first_token(rest));
            if (!is_integer(property.count_type)) {
                input_.fail_at_line("a list whose count is not of an integer type");
            }
            type = first_token(rest);
        }
        property.type = scalar(type);
        property.name = std::string(first_token(rest));
        if (property.name.empty()) {
            input_.fail_at_line("a property without a name");
        }
        // An axis must be a scalar: a list named 'x' keeps the role -1 and is skipped like any
        // other property.
        if (element.name == "vertex" && !property.is_list) {
            for (int axis = 0; axis < 3; ++axis) {
                // The axis gives the letter: 'x' + 0 is x, 'x' + 1 is y and 'x' + 2 is z. The
                // comparison is with the whole name, so 'x0' or 'nx' is no axis.
                if (property.name == std::string(1, static_cast<char>('x' + axis))) {
                    property.role = axis;
                }
            }
        }
        if (element.name == "face" && property.is_list &&
            (property.name == "vertex_indices" || property.name == "vertex_index")) {
            // Refused here so that the reading code can load an index as an integer without asking
            // again.
            if (!is_integer(property.type)) {
                input_.fail_at_line("face indices of the non-integer type " + quoted(type));
            }
            property.role = kIndexList;
        }
        element.properties.push_back(std::move(property));
    }

    // The first element of that name, or null. The pointer goes into elements_ and would dangle if
    // an element were added afterwards, so this is for use once the header is read.
    const Element* find(const char* name) const {
        for (const Element& element : elements_) {
            if (element.name == name) {
                return &element;
            }
        }
        return nullptr;
    }

    // Every element must fit in what is left of the file, at its smallest (a binary item takes its
    // scalars and list counts; a text value at least two bytes), before anything is sized from its
    // count; and the vertex and face elements must hold what they are read for.
    void check_counts() {
        // The bytes that the elements before the current one need at least. Elements share what is
        // left of the file, so each is also checked together with those before it.
        std::uint64_t least = 0;
        for (const Element& element : elements_) {
            std::uint64_t item = 0;
            bool axes[3] = {false, false, false};
            bool indices = false;
            for (const Property& property : element.properties) {
                // Two bytes for a text value are one character and the separator after it. A
                // binary list counts with its length alone, because it may be empty.
                item += encoding_ == Encoding::ascii ? 2
                        : property.is_list           ? size_of(property.count_type)
                                                     : size_of(property.type);
                if (property.role >= 0 && property.role < 3) {
                    axes[property.role] = true;
                }
                indices |= property.role == kIndexList;
            }
            if (element.name == "vertex") {
                for (int axis = 0; axis < 3; ++axis) {
                    if (!axes[axis]) {
                        input_.fail(std::string("the vertex element (header line ") +
                                    std::to_string(element.header_line) + ") has no '" +
                                    static_cast<char>('x' + axis) + "' property");
                    }
                }
            }
            if (element.name == "face" && !indices) {
                input_.fail("the face element (header line " + std::to_string(element.header_line) +
                            ") has no 'vertex_indices' list");
            }
            // Without properties an item takes no bytes, so its count could not be held against
            // the file, and the division below would be by zero. take() also relies on this: it
            // looks up a property of any element that has items.
            if (item == 0) {
                if (element.count > 0) {
                    input_.fail("the element " + quoted(element.name) + " has no properties");
                }
                continue;
            }
            // One more than the bytes left, because the last text value may end the file without a
            // separator. For "0 0 0", a line end and "1 1 1", 11 bytes are left, room is 12 and an
            // item of three values takes 6: two vertices pass, as 12 / 6 = 2, and three are
            // refused.
            const std::uint64_t room = input_.remaining() + 1;
            // The division comes first: once the count is at most room / item, the product with
            // `item` is at most room and cannot overflow.
            if (element.count > room / item || least + element.count * item > room + item) {
                input_.fail("the element " + quoted(element.name) + " (header line " +
                            std::to_string(element.header_line) + ") declares " +
                            std::to_string(element.count) + " items, more than the " +
                            std::to_string(input_.remaining()) + " bytes left in the file hold");
            }
            least += element.count * item;
        }
    }

    // The elements follow each other without padding, so each must take exactly its own bytes for
    // the next to start in the right place. Bytes left at the end mean that the header and the
    // data disagree, which is an error and not a note.
    void read_binary() {
        for (const Element& element : elements_) {
            read_binary(element);
        }
        if (input_.remaining() > 0) {
            input_.fail_at_byte(input_.offset(),
                                std::to_string(input_.remaining()) +
                                    " bytes after the elements that the header declares");
        }
    }

    void read_binary(const Element& element) {
        // Also true for an element without properties, which goes to read_binary_records() and
        // returns there at once.
        const bool scalars_only =
            std::none_of(element.properties.begin(), element.properties.end(),
                         [](const Property& property) { return property.is_list; });
        if (is_plain_index_list(element)) {
            const Property& list = element.properties.front();
            // is_plain_index_list() lets two index types through, so whatever is not int32 here is
            // uint32.
            if (list.type == Scalar::int32) {
                read_plain_faces<std::int32_t>(element, list);
            } else {
                read_plain_faces<std::uint32_t>(element, list);
            }
        } else if (scalars_only) {
            read_binary_records(element);
        } else {
            read_binary_items(element);
        }
    }

    // Faces as nearly every binary file writes them: the corners' list their only property,
    // counted in a byte, with 32-bit indices.
    static bool is_plain_index_list(const Element& element) {
        if (element.properties.size() != 1) {
            return false;
        }
        const Property& list = element.properties.front();
        // The role is given to integer lists of the face element alone, so the element's name
        // needs no check of its own here.
        return list.is_list && list.role == kIndexList && size_of(list.count_type) == 1 &&
               (list.type == Scalar::int32 || list.type == Scalar::uint32);
    }

    // Such faces without going through their properties one by one: a triangle straight off the
    // buffer, any other length by the general path.
    template <typename Index>
    void read_plain_faces(const Element& element, const Property& list) {
        for (std::uint64_t item = 0; item < element.count; ++item) {
            // Where the count byte stands, which read_list_values() names in its error. The first
            // index is one byte further on, hence at + 1 for the triangle.
            const std::uint64_t at = input_.offset();
            const long long length =
                binary_as_integer(input_.take(1, "a list"), list.count_type, swap_);
            // With too few bytes left even a triangle goes to the general path, which makes the
            // error for it.
            if (length == 3 && 3 * sizeof(Index) <= input_.remaining()) {
                binary_triangle<Index>(input_.take(3 * sizeof(Index), "a face"), item, at + 1);
            } else {
                read_list_values(element, list, item, at, length);
            }
        }
    }

    // Items of scalars only have one size: they are read a buffer at a time.
    void read_binary_records(const Element& element) {
        std::size_t record = 0;
        // Where each axis lies within a record, with its property. For float x, y, z and a uchar
        // after them the offsets are 0, 4 and 8 and the record is 13 bytes long.
        std::vector<std::pair<std::size_t, const Property*>> axes;
        for (const Property& property : element.properties) {
            if (property.role >= 0) {
                axes.emplace_back(record, &property);
            }
            record += size_of(property.type);
        }
        if (record == 0) {
            return;  // an element without properties has no items (its header was checked)
        }
        const bool is_vertex = element.name == "vertex";
        // As many whole records as fit in the buffer, so that none is split between two takes. A
        // record longer than the buffer would give 0, and the loop would not advance, so at least
        // one is taken.
        const std::uint64_t batch = std::max<std::uint64_t>(1, ByteInput::kBufferBytes / record);
        for (std::uint64_t done = 0; done < element.count;) {
            const std::uint64_t items = std::min(batch, element.count - done);
            const unsigned char* bytes =
                input_.take(static_cast<std::size_t>(items * record), "an element");
            for (std::uint64_t item = 0; item < items; ++item, bytes += record) {
                // The records of other elements have been taken from the input all the same, which
                // moves it on to the next element.
                if (!is_vertex) {
                    continue;
                }
                // Not initialized because the loop below sets all three: check_counts() has
                // refused a vertex element that lacks an axis, and an element that comes here has
                // no lists.
                double xyz[3];
                for (const auto& [offset, property] : axes) {
                    xyz[property->role] = binary_as_double(bytes + offset, property->type, swap_);
                }
                mesh_.vertex(xyz[0], xyz[1], xyz[2]);
            }
            done += items;
        }
    }

    // The general path, for elements with a list that are not plain faces. An item's size is known
    // only as its lists are read, so its properties are taken one by one in their declared order.
    void read_binary_items(const Element& element) {
        const bool is_vertex = element.name == "vertex";
        for (std::uint64_t item = 0; item < element.count; ++item) {
            double xyz[3] = {0, 0, 0};
            for (const Property& property : element.properties) {
                if (!property.is_list) {
                    // Taken whatever its role, because a skipped value must still move the input
                    // to the next property.
                    const unsigned char* bytes = input_.take(size_of(property.type), "an element");
                    if (property.role >= 0) {
                        xyz[property.role] = binary_as_double(bytes, property.type, swap_);
                    }
                    continue;
                }
                read_binary_list(element, property, item);
            }
            // The vertex is added after all its properties, as the axes may stand in any order and
            // between others.
            if (is_vertex) {
                mesh_.vertex(xyz[0], xyz[1], xyz[2]);
            }
        }
    }

    void read_binary_list(const Element& element, const Property& property, std::uint64_t item) {
        const std::uint64_t at = input_.offset();
        const long long length = binary_as_integer(
            input_.take(size_of(property.count_type), "a list"), property.count_type, swap_);
        const std::size_t size = size_of(property.type);
        // A triangle goes to the mesh without passing through corners_. If its bytes are not all
        // there, nothing is taken here and read_list_values() reports the list at `at`.
        if (length == 3 && property.role == kIndexList && 3 * size <= input_.remaining()) {
            // A triangle, by far the most common face.
            const std::uint64_t corners_at = input_.offset();
            const unsigned char* bytes = input_.take(3 * size, "a face");
            // Floating index types are refused with the header.
            if (with_integer_type(property.type, [&](auto tag) {
                    binary_triangle<decltype(tag)>(bytes, item, corners_at);
                })) {
                return;
            }
        }
        read_list_values(element, property, item, at, length);
    }

    // The `length` values of a list whose count was read at `at`.
    void read_list_values(const Element& element, const Property& property, std::uint64_t item,
                          std::uint64_t at, long long length) {
        const std::size_t size = size_of(property.type);
        // The sign is tested first, because a negative length cast to unsigned would be huge. The
        // product cannot overflow: a length is at most 4294967295 and a value at most 8 bytes. The
        // test comes before corners_ grows, so a false length cannot make it large.
        if (length < 0 || static_cast<std::uint64_t>(length) * size > input_.remaining()) {
            input_.fail_at_byte(at, "a list of " + std::to_string(length) + " values in element " +
                                        quoted(element.name) + " " + std::to_string(item) +
                                        ", more than the file holds");
        }
        corners_.clear();
        for (long long value = 0; value < length;) {
            // A list may be longer than the input's buffer, so it is taken in parts of at most as
            // many whole values as the buffer holds. part_at is read anew for each part, which
            // keeps the byte offsets in index errors exact.
            const long long part = std::min<long long>(
                length - value, static_cast<long long>(ByteInput::kBufferBytes / size));
            const std::uint64_t part_at = input_.offset();
            const unsigned char* bytes =
                input_.take(static_cast<std::size_t>(part) * size, "a list");
            if (property.role == kIndexList) {
                for (long long corner = 0; corner < part; ++corner) {
                    const long long index =
                        binary_as_integer(bytes + corner * size, property.type, swap_);
                    corners_.push_back(vertex_index(index, item, part_at + corner * size));
                }
            }
            value += part;
        }
        // An empty index list skips the loop and comes here with no corners, which face() refuses.
        // A skipped list ends with its bytes taken and nothing stored.
        if (property.role == kIndexList) {
            face(item);
        }
    }

    // Where a text file's token stream stands: the element, its item and property, the values
    // still due in the list being read, and what the item has given so far.
    struct Place {
        std::size_t element = 0;
        std::uint64_t item = 0;
        std::size_t property = 0;
        long long list_left = 0;
        double xyz[3] = {0, 0, 0};
        std::vector<int> corners;

        // list_left is needed too: within a list that is the first property, `property` is still
        // 0.
        bool between_items() const { return property == 0 && list_left == 0; }
    };

    // The tokens being taken, and whether they are read with every check and its error (in file
    // order) or only as far as they plainly are what the element wants (a chunk parsed apart,
    // from a guess of where it starts).
    struct Taking {
        const TextChunk& chunk;
        TokenStream& stream;
        // When false, a token in doubt is left in the stream and no error is raised, since the
        // guess may be wrong rather than the file.
        bool careful;
    };

    // What a chunk's parse makes: the items of one element that its first tokens plainly are when
    // the chunk starts between two of them, where they leave the stream, and where they stop (its
    // line counted from the chunk's first).
    struct Part {
        // Empty until read_part() first gets this part. It is cleared, not built again, each time
        // the part is used after that.
        std::optional<MeshBuilder> mesh;
        Place place;
        TokenStream::Mark stop;
    };

    // The values after the header: a stream of tokens whose place in it alone says what each is,
    // read in chunks parsed on several threads and taken in file order.
    void read_ascii(const ReadOptions& options) {
        // Filled before the workers start, since next_property() reads it on their threads. It
        // spares that function a comparison of names for every item.
        for (const Element& element : elements_) {
            is_vertex_.push_back(element.name == "vertex");
        }
        // place_ must not rest on an element without items: such an element may have no properties
        // for take() to look at, and no token would ever move past it.
        skip_empty_elements(place_);
        chunk_offset_ = input_.offset();
        long long last_line = input_.line_number();
        ChunkWorkers workers(threads_for(options.threads));
        mesh_.for_each_room([&](void* begin, std::size_t bytes) {
            prefer_large_pages(begin, bytes);
            fault_in(workers, begin, bytes);
        });
        read_parts_in_chunks<Part>(
            input_, workers, [&](Part& part, const TextChunk& chunk) { read_part(part, chunk); },
            [&](Part& part, const TextChunk& chunk) {
                // Before chunk_offset_ moves on: a careful list_length() uses it, through
                // bytes_left_after(), as the start of the chunk being merged.
                const long long lines = merge(part, chunk);
                chunk_offset_ += chunk.text.size();
                last_line = chunk.first_line - 1 + lines;
                return lines;
            });
        // A careful take() steps to the next element as soon as an item completes the current one,
        // so a complete file leaves place_ past the last element.
        if (place_.element < elements_.size()) {
            input_.fail_at_line(last_line, "the file ends inside the element " +
                                               quoted(elements_[place_.element].name));
        }
    }

    // On any thread: the chunk is guessed to start at an item of the element whose items its
    // first tokens most plainly are (those with lists first: their counts say more).
    void read_part(Part& part, const TextChunk& chunk) const {
        constexpr std::size_t kProbe = 64;
        // Lines counted from the chunk's first, whoever reads it.
        const TokenStream::Mark start{0, 1};
        // elements_.size() stands for no guess. If no element takes a single token it stays so,
        // the part's stop remains at the chunk's start, and merge() reads the whole chunk itself.
        std::size_t best = elements_.size();
        std::size_t most = 0;
        if (!part.mesh) {
            part.mesh.emplace(input_);
        }
        for (const bool lists : {true, false}) {
            for (std::size_t element = 0; element < elements_.size(); ++element) {
                if (has_list(elements_[element]) != lists || elements_[element].count == 0) {
                    continue;
                }
                Place probe;
                probe.element = element;
                // Each probe adds its vertices or faces to the part's mesh, so what the one before
                // left is dropped first.
                part.mesh->clear();
                TokenStream stream(chunk.text, start);
                const std::size_t taken = take({chunk, stream, false}, probe, *part.mesh, kProbe);
                // A tie keeps the element tried first. Lines like "3 0 1 2" are plain as faces and
                // as vertices, and in a long chunk both take all 64 tokens; the faces have a list,
                // were tried first and win. For "0.5 1 2" the face element takes nothing, as 0.5
                // is no list length.
                if (taken > most) {
                    best = element;
                    most = taken;
                }
            }
        }
        // The probes stopped at their limit, so the chunk is parsed again from its start with the
        // chosen element and without a limit.
        part.mesh->clear();
        part.place = Place();
        part.place.element = best;
        TokenStream stream(chunk.text, start);
        if (best < elements_.size()) {
            take({chunk, stream, false}, part.place, *part.mesh, kAllTokens);
        }
        part.stop = stream.mark();
    }

    static bool has_list(const Element& element) {
        return std::any_of(element.properties.begin(), element.properties.end(),
                           [](const Property& property) { return property.is_list; });
    }

    // Takes a part that fell where its guess put it, then the tokens after what it took; returns
    // the number of lines in the chunk.
    long long merge(const Part& part, const TextChunk& chunk) {
        const Place& taken = part.place;
        // Unless the part is accepted below, the careful reading starts at the chunk's first byte,
        // as if no part had been made.
        TokenStream::Mark from{0, chunk.first_line};
        // A part counts when it took something, its element is the current one, the merge stands
        // between two items, and its items fit the count, one more for an item begun but not
        // complete. With 100 items declared and 60 done, a part of 40 items and a piece of another
        // gives 60 + 40 + 1 = 101 and is dropped. append() stands last because it changes mesh_.
        if (part.stop.at > 0 && place_.element == taken.element && place_.between_items() &&
            place_.item + taken.item + !taken.between_items() <= elements_[taken.element].count &&
            mesh_.append(*part.mesh)) {
            const std::uint64_t item = place_.item + taken.item;
            // Takes over the unfinished item as well, with its property, list and corners so far,
            // so the next token goes on within it. Only the item number is changed, from the
            // part's own count to the element's.
            place_ = taken;
            place_.item = item;
            // A guess does not step past its element by itself, so the step is made here.
            if (item == elements_[taken.element].count) {
                next_element(place_);
            }
            from = {part.stop.at, chunk.first_line - 1 + part.stop.line};
        }
        TokenStream stream(chunk.text, from);
        // What the part left, or the whole chunk, is read with every check. Chunks are merged in
        // file order, so the first error in the file is the one reported.
        take({chunk, stream, true}, place_, mesh_, kAllTokens);
        const bool open_last_line = !chunk.text.empty() && chunk.text.back() != '\n';
        return stream.mark().line - chunk.first_line + open_last_line;
    }

    static constexpr std::size_t kAllTokens = ~std::size_t(0);

    // Takes up to `limit` tokens of the stream at `place` into `mesh`; returns how many. When not
    // careful it stops before a token that is not plain and at the end of the element.
    std::size_t take(const Taking& taking, Place& place, MeshBuilder& mesh,
                     std::size_t limit) const {
        std::size_t taken = 0;
        for (; taken < limit && !taking.stream.at_end(); ++taken) {
            // Reached by careful reading alone: a guess starts at an existing element and does not
            // leave it.
            if (place.element == elements_.size()) {
                fail_at(taking, "more data after the elements that the header declares: " +
                                    quoted(taking.stream.next()));
            }
            const Element& element = elements_[place.element];
            const Property& property = element.properties[place.property];
            // If the token is refused, the stream goes back here. The three functions below change
            // `place` only after accepting a token, so stream and place still agree and the
            // careful reading can go on from both.
            const TokenStream::Mark before = taking.stream.mark();
            // Only a guess's element ends before the stream does.
            if (place.item == element.count ||
                !(place.list_left > 0 ? list_value(taking, place, mesh, property)
                  : property.is_list  ? list_length(taking, place, mesh, property)
                                      : scalar_value(taking, place, mesh, property))) {
                taking.stream.back_to(before);
                break;
            }
        }
        return taken;
    }

    bool scalar_value(const Taking& taking, Place& place, MeshBuilder& mesh,
                      const Property& property) const {
        double value = 0;
        bool plain = false;
        const std::string_view token = taking.stream.next_number(value, plain);
        // A number that is not plain is no error yet: the careful path tries it with
        // parse_double(), while a guess stops before it.
        if (!plain) {
            if (!taking.careful) {
                return false;
            }
            if (!parse_double(token, value)) {
                fail_at(taking, not_a_number(token));
            }
        }
        // A skipped property's value is dropped, but it had to be a number as well.
        if (property.role >= 0) {
            place.xyz[property.role] = value;
        }
        next_property(taking, place, mesh);
        return true;
    }

    bool list_length(const Taking& taking, Place& place, MeshBuilder& mesh,
                     const Property& property) const {
        long long length = 0;
        bool plain = false;
        const std::string_view token = taking.stream.next_digits(length, plain);
        // A list of at most half the bytes the chunk holds after its length, less a line's end,
        // fits in the file; a face of fewer than three corners is an error, which only the careful
        // path tells.
        const std::size_t token_end =
            static_cast<std::size_t>(token.data() - taking.chunk.text.data()) + token.size();
        // With 20 bytes after the length the room is 10, so a list of up to 9 values is accepted
        // without looking further.
        const std::size_t room = (taking.chunk.text.size() - token_end) / 2;
        if (!plain || static_cast<std::size_t>(length) + 1 > room ||
            (length < 3 && property.role == kIndexList)) {
            if (!taking.careful) {
                return false;
            }
            // The careful bound is what is left of the whole file, since a list may go on in later
            // chunks. At two bytes a value, 100 bytes left allow a length of at most 51.
            if (!parse_integer(token, length) || length < 0 ||
                static_cast<std::uint64_t>(length) > bytes_left_after(taking, token) / 2 + 1) {
                fail_at(taking,
                        "the list length " + quoted(token) + " is not a count the file can hold");
            }
        }
        place.corners.clear();
        place.list_left = length;
        // An empty list has no token of its own to end it, so it ends here; otherwise the next
        // token would be taken for one of its values. An empty or short index list is refused in
        // end_list().
        return length > 0 || end_list(taking, place, mesh, property);
    }

    bool list_value(const Taking& taking, Place& place, MeshBuilder& mesh,
                    const Property& property) const {
        // The values of a skipped list are passed over without being read as numbers.
        if (property.role != kIndexList) {
            taking.stream.next();
        } else {
            long long index = 0;
            bool plain = false;
            const std::string_view token = taking.stream.next_digits(index, plain);
            // An index beyond the vertices stops a guess as well: the chunk may have been taken
            // for the wrong element.
            if (!plain || static_cast<std::uint64_t>(index) >= vertex_count_) {
                if (!taking.careful) {
                    return false;
                }
                if (!parse_integer(token, index)) {
                    fail_at(taking, quoted(token) + " is not a vertex index");
                }
                // Reached with a negative or too large index; the sign is tested before the cast
                // to unsigned, which would hide it.
                if (index < 0 || static_cast<std::uint64_t>(index) >= vertex_count_) {
                    fail_at(taking, refused_index(index, token, place.item));
                }
            }
            place.corners.push_back(static_cast<int>(index));
        }
        // The list's last value ends it within the same call, so list_left is 0 whenever a new
        // property begins.
        return --place.list_left > 0 || end_list(taking, place, mesh, property);
    }

    bool end_list(const Taking& taking, Place& place, MeshBuilder& mesh,
                  const Property& property) const {
        if (property.role == kIndexList) {
            // Only careful reading gets here with too few corners, as list_length() stops a guess
            // at an index list shorter than three. That is why failing is allowed in a function
            // that guesses share.
            if (place.corners.size() < 3) {
                fail_at(taking, too_few_corners(place.item, place.corners.size()));
            }
            mesh.face(place.corners);
        }
        next_property(taking, place, mesh);
        return true;
    }

    // Moves on by one property and, after the last one, completes the item: a vertex goes to the
    // mesh, the coordinates are cleared and the item is counted.
    void next_property(const Taking& taking, Place& place, MeshBuilder& mesh) const {
        const Element& element = elements_[place.element];
        if (++place.property < element.properties.size()) {
            return;
        }
        place.property = 0;
        if (is_vertex_[place.element]) {
            mesh.vertex(place.xyz[0], place.xyz[1], place.xyz[2]);
        }
        place.xyz[0] = place.xyz[1] = place.xyz[2] = 0;
        // The item is counted in both modes, but only careful reading steps to the next element. A
        // guess stays with item equal to the count, where take() stops it and merge() makes the
        // step.
        if (++place.item == element.count && taking.careful) {
            next_element(place);
        }
    }

    // Together with skip_empty_elements() this leaves `place` at an element that has items, or
    // past the last one.
    void next_element(Place& place) const {
        place.item = 0;
        ++place.element;
        skip_empty_elements(place);
    }

    void skip_empty_elements(Place& place) const {
        while (place.element < elements_.size() && elements_[place.element].count == 0) {
            ++place.element;
        }
    }

    // What the file holds after `token` (within the chunk's text) for further tokens: the rest of
    // its line and the lines after it.
    std::uint64_t bytes_left_after(const Taking& taking, std::string_view token) const {
        const std::string& text = taking.chunk.text;
        const std::size_t token_end =
            static_cast<std::size_t>(token.data() - text.data()) + token.size();
        const std::size_t newline = text.find('\n', token_end);
        // Example: in a file of 1000 bytes with the chunk at 400, a token ends at 10 and its line
        // end stands at 20. The line has 20 - 10 = 10 bytes left and the lines after it 1000 - 400
        // - 21 = 579, in all 589. A carriage return before the line end makes it 588.
        const std::size_t line_end = newline == std::string::npos ? text.size() : newline + 1;
        std::size_t content_end = newline == std::string::npos ? text.size() : newline;
        // The comparison with token_end keeps the end from moving back into the token when nothing
        // follows it on the line.
        if (content_end > token_end && text[content_end - 1] == '\r') {
            --content_end;
        }
        return (content_end - token_end) + (input_.size() - chunk_offset_ - line_end);
    }

    // At the line of the token taken last.
    [[noreturn]] void fail_at(const Taking& taking, const std::string& what) const {
        input_.fail_at_line(taking.stream.mark().line, what);
    }

    // Three indices that lie together in `bytes`; `at` is the file offset of the first. With
    // 4-byte indices at offset 1000, an error in the third corner names byte 1008. The caller must
    // have taken all three from the input.
    template <typename T>
    void binary_triangle(const unsigned char* bytes, std::uint64_t item, std::uint64_t at) {
        int corner[3];
        for (int c = 0; c < 3; ++c) {
            corner[c] =
                vertex_index(load<T>(bytes + c * sizeof(T), swap_), item, at + c * sizeof(T));
        }
        mesh_.triangle(corner[0], corner[1], corner[2]);
    }

    // Returns the index if the file has that vertex and fails at byte `at` if not. The bound is
    // the declared vertex count, so faces may come before the vertices they name.
    int vertex_index(long long index, std::uint64_t face, std::uint64_t at) const {
        if (index >= 0 && static_cast<std::uint64_t>(index) < vertex_count_) {
            return static_cast<int>(index);
        }
        input_.fail_at_byte(at, refused_index(index, {}, face));
    }

    // `as_written` is the text file's token, empty for a binary file.
    std::string refused_index(long long index, std::string_view as_written,
                              std::uint64_t face) const {
        return "face " + std::to_string(face) + " names vertex " +
               (as_written.empty() ? std::to_string(index) : std::string(as_written)) +
               ", but the file has " +
               counted(static_cast<long long>(vertex_count_), "vertex", "vertices") +
               " (counted from 0)";
    }

    static std::string too_few_corners(std::uint64_t face, std::size_t corners) {
        return "face " + std::to_string(face) + " has " +
               counted(static_cast<long long>(corners), "corner", "corners");
    }

    // Passes the corners collected in corners_ to the mesh. By now the list has been taken, so the
    // error names the byte just after it.
    void face(std::uint64_t item) {
        if (corners_.size() < 3) {
            input_.fail_at_byte(input_.offset(), too_few_corners(item, corners_.size()));
        }
        mesh_.face(corners_);
    }

    // Another element gives one note with its count, even when that is 0. The vertex and face
    // elements give one note with the names of all their properties without a role, or none if
    // each had one.
    void count_skipped(const Element& element) {
        if (element.name != "vertex" && element.name != "face") {
            skipped_.push_back("skipped the element " + quoted(element.name) + " (" +
                               counted(static_cast<long long>(element.count), "item", "items") +
                               ")");
            return;
        }
        std::string names;
        for (const Property& property : element.properties) {
            if (property.role < 0) {
                names += (names.empty() ? "" : ", ") + escaped(property.name);
            }
        }
        if (!names.empty()) {
            skipped_.push_back("skipped the " + element.name + " properties " + names);
        }
    }

    // Added after whatever notes the report already holds.
    void add_notes(ReadReport& report) const {
        report.notes.insert(report.notes.end(), skipped_.begin(), skipped_.end());
    }

    // Held by reference, so the input must outlive the reader.
    ByteInput& input_;
    MeshBuilder mesh_;
    Encoding encoding_ = Encoding::ascii;
    bool swap_ = false;
    std::vector<Element> elements_;
    // The count that the header declares, not the number of vertices read so far.
    std::uint64_t vertex_count_ = 0;
    // The corners of the binary face being read, kept between faces so that its memory is used
    // again. Text faces keep theirs in their Place, because several threads collect them at once.
    std::vector<int> corners_;
    std::vector<std::string> skipped_;

    // A text file's: which elements are vertices, where the merge stands, and where the chunk
    // being merged begins in the file.
    std::vector<char> is_vertex_;
    Place place_;
    std::uint64_t chunk_offset_ = 0;
};

}  // namespace

Mesh read_ply(ByteInput& input, const ReadOptions& options, ReadReport& report) {
    PlyReader reader(input);
    return reader.read(options, report);
}

namespace {

// The vertex and face elements in binary, `swap` when the file's byte order is not the machine's.
void write_binary_elements(ByteOutput& output, const std::vector<SetView>& sets, bool swap) {
    // Values in the file's byte order, one record at a time.
    auto put = [&](const void* values, std::size_t count, std::size_t size) {
        // room() gives the place to write to, and advance() below is told where the bytes written
        // end. Both work with the same count * size.
        char* at = output.room(count * size);
        const char* bytes = static_cast<const char*>(values);
        if (swap) {
            for (std::size_t value = 0; value < count; ++value) {
                for (std::size_t i = 0; i < size; ++i) {
                    // The bytes are reversed within each value, while the values keep their order:
                    // the 4-byte 01 00 00 00 is written as 00 00 00 01.
                    at[value * size + i] = bytes[value * size + size - 1 - i];
                }
            }
        } else {
            std::memcpy(at, bytes, count * size);
        }
        output.advance(at + count * size);
    };
    // The vertices of all sets come before any triangle, because the header declares one vertex
    // element and then one face element for the whole file.
    for (const SetView& set : sets) {
        for (long long value = 0; value < 3 * set.vertex_count; value += 3) {
            put(set.coordinates + value, 3, sizeof(double));
            // Called once for each vertex here and once for each triangle below, which adds up to
            // the total that write_ply() gives the output.
            output.item_done();
        }
    }
    // The vertices of the sets before the current one. Each set counts its own from 0, so after a
    // set of 4 vertices, index 0 of the next set is written as 4. The sets must be visited in the
    // same order as in the loop above.
    long long base = 0;
    for (const SetView& set : sets) {
        for (long long corner = 0; corner < 3 * set.triangle_count; corner += 3) {
            // The casts keep the value, because write_ply() refuses more vertices than an int32
            // can name.
            const std::int32_t index[3] = {
                static_cast<std::int32_t>(base + set.indices[corner]),
                static_cast<std::int32_t>(base + set.indices[corner + 1]),
                static_cast<std::int32_t>(base + set.indices[corner + 2])};
            // The list's count, a single byte as the header's 'uchar' says, so it needs no swap.
            char* at = output.room(1);
            *at = 3;
            output.advance(at + 1);
            put(index, 3, sizeof(std::int32_t));
            output.item_done();
        }
        base += set.vertex_count;
    }
}

}  // namespace

// Writes all sets as one mesh: the header first, then the vertices, then the triangles. The vertex
// limit is checked before anything is written, so a refusal leaves `out` as it was.
void write_ply(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
               const SetTotals& totals, const WriteOptions& options) {
    if (totals.vertices > static_cast<std::uint64_t>(INT32_MAX)) {
        throw file_error("cannot write " + name + ": " + std::to_string(totals.vertices) +
                         " vertices are more than PLY's int indices name");
    }
    const bool text = options.encoding == Encoding::ascii;
    const bool big = options.encoding == Encoding::binary_big_endian;
    // The types named here must match what the writers put out: double for 8-byte coordinates,
    // uchar for the count byte and int for 4-byte indices.
    const std::string header =
        std::string("ply\nformat ") +
        (text  ? "ascii"
         : big ? "binary_big_endian"
               : "binary_little_endian") +
        " 1.0\nelement vertex " + std::to_string(totals.vertices) +
        "\nproperty double x\nproperty double y\nproperty double z\nelement face " +
        std::to_string(totals.triangles) + "\nproperty list uchar int vertex_indices\nend_header\n";
    // A vertex takes 3 * 8 = 24 bytes and a triangle 1 + 3 * 4 = 13, so 8 vertices and 12
    // triangles take 192 + 156 = 348 bytes after the header. A change to the record layout must
    // change this too.
    const std::uint64_t binary_size = header.size() + 24 * totals.vertices + 13 * totals.triangles;
    ByteOutput output(out, name, options.progress, totals.vertices + totals.triangles,
                      text ? 0 : binary_size);
    output.text(header);
    if (text) {
        write_text_vertices(output, sets, "", options.threads);
        // The "3 " is the corner count in front of each triangle, the text form of the byte 3 in
        // the binary file.
        write_text_triangles(output, sets, "3 ", 0, options.threads);
    } else {
        // A swap is needed when the file's order is not the machine's. On a little-endian machine
        // a big-endian file gives true == true, a swap, and a little-endian one false == true,
        // none.
        write_binary_elements(output, sets, big == machine_is_little_endian());
    }
    output.finish();
}

}  // namespace meshfiles::detail
