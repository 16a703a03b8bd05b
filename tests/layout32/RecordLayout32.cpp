// The records that cross to the host and to the toolkit, as a 32-bit build lays them out: every
// field's offset and size and every record's size must be those of the records' tables. The
// headers check the same at compile time; this program also prints the layout, so a failing
// build shows at once which field moved. Exit status 0 when every figure is right.
//
//   g++ -m32 -std=c++17 -I<repository> tests/layout32/RecordLayout32.cpp
#include "toolkit/VexTools.h"
#include "vexrsmm/RecordLayout.h"

#include <cstddef>
#include <cstdio>

// Two constant tables pair the offsets and sizes the compiler really gives with figures written by
// hand; two check functions walk them, print a line for each entry and return how many differ, and
// main turns the sum into the exit status. The figures hold only with four-byte pointers: an
// eight-byte Name in MM_DEVICE_INFO would already move Detail away from offset 8. Any other build
// therefore stops here instead of printing false differences.
static_assert(sizeof(void*) == 4, "the 32-bit layout check is built with -m32");

namespace {

// The compiled pair stands beside the expected pair. Both names are string literals made by the
// macro, so the pointers stay valid for the whole run.
struct FieldLayout {
    const char* record;
    const char* field;
    size_t offset;
    size_t size;
    size_t expectedOffset;
    size_t expectedSize;
};

struct RecordSize {
    const char* record;
    size_t size;
    size_t expected;
};

// The printed names are made from the same arguments that are measured, so they cannot disagree.
// The order in the braces must follow the members of FieldLayout, as nothing but position ties
// them together.
#define VEX_FIELD(type, field, off, size)                                                          \
    { #type, #field, offsetof(type, field), sizeof(type::field), (off), (size) }
#define VEX_RECORD(type, size)                                                                     \
    { #type, sizeof(type), (size) }

// Fillers have rows too, so the fields of a record follow each other without a hole: in
// MM_MEDIA_INFO, Value3 ends at 30, Gap takes 30 and 31, and Value4 starts at 32.
const FieldLayout kFields[] = {
    VEX_FIELD(MM_DEVICE_INFO, Id, 0, 2),          VEX_FIELD(MM_DEVICE_INFO, Zero, 2, 2),
    VEX_FIELD(MM_DEVICE_INFO, Name, 4, 4),        VEX_FIELD(MM_DEVICE_INFO, Detail, 8, 4),
    VEX_FIELD(MM_DEVICE_INFO, Status, 12, 1),     VEX_FIELD(MM_DEVICE_INFO, Zero2, 13, 3),
    VEX_FIELD(MM_DEVICE_INFO, InUse, 16, 4),

    VEX_FIELD(MM_DEVICE_LIST, Module, 0, 16),     VEX_FIELD(MM_DEVICE_LIST, Value, 16, 4),
    VEX_FIELD(MM_DEVICE_LIST, Count, 20, 2),      VEX_FIELD(MM_DEVICE_LIST, Unused, 22, 2),
    VEX_FIELD(MM_DEVICE_LIST, Devices, 24, 4),

    VEX_FIELD(MM_MEDIA_INFO, Module, 0, 16),      VEX_FIELD(MM_MEDIA_INFO, Value1, 16, 4),
    VEX_FIELD(MM_MEDIA_INFO, Value2, 20, 4),      VEX_FIELD(MM_MEDIA_INFO, Name, 24, 4),
    VEX_FIELD(MM_MEDIA_INFO, Started, 28, 1),     VEX_FIELD(MM_MEDIA_INFO, Value3, 29, 1),
    VEX_FIELD(MM_MEDIA_INFO, Gap, 30, 2),         VEX_FIELD(MM_MEDIA_INFO, Value4, 32, 4),

    VEX_FIELD(MM_CONFIGURATION, Count, 0, 2),     VEX_FIELD(MM_CONFIGURATION, Unused, 2, 2),
    VEX_FIELD(MM_CONFIGURATION, Entries, 4, 4),

    VEX_FIELD(MM_CONFIG_ENTRY, Type, 0, 4),       VEX_FIELD(MM_CONFIG_ENTRY, Port, 4, 1),
    VEX_FIELD(MM_CONFIG_ENTRY, Zero, 5, 3),

    VEX_FIELD(MM_STREAM_INFO, Value, 0, 4),       VEX_FIELD(MM_STREAM_INFO, Channel, 4, 4),
    VEX_FIELD(MM_STREAM_INFO, DeviceId, 8, 2),    VEX_FIELD(MM_STREAM_INFO, Value2, 10, 2),

    VEX_FIELD(VEX_MODULE_INFO, Identity, 0, 16),  VEX_FIELD(VEX_MODULE_INFO, Name, 16, 4),
    VEX_FIELD(VEX_MODULE_INFO, Value, 20, 4),     VEX_FIELD(VEX_MODULE_INFO, Instance, 24, 4),

    VEX_FIELD(VEX_CUSTOM_DATA, Size, 0, 4),       VEX_FIELD(VEX_CUSTOM_DATA, Name, 4, 4),
    VEX_FIELD(VEX_CUSTOM_DATA, Reserved1, 8, 16), VEX_FIELD(VEX_CUSTOM_DATA, Value, 24, 4),
    VEX_FIELD(VEX_CUSTOM_DATA, Reserved2, 28, 4), VEX_FIELD(VEX_CUSTOM_DATA, Text1, 32, 4),
    VEX_FIELD(VEX_CUSTOM_DATA, Text2, 36, 4),     VEX_FIELD(VEX_CUSTOM_DATA, Reserved3, 40, 8),
};

// Each record but GUID, which has no field rows, must end where its last field ends: Reserved3 of
// VEX_CUSTOM_DATA starts at 40 and takes 8, giving 48. Padding added at the tail would show only
// here.
const RecordSize kRecords[] = {
    VEX_RECORD(GUID, 16),
    VEX_RECORD(MM_DEVICE_INFO, 20),
    VEX_RECORD(MM_DEVICE_LIST, 28),
    VEX_RECORD(MM_MEDIA_INFO, 36),
    VEX_RECORD(MM_CONFIGURATION, 8),
    VEX_RECORD(MM_CONFIG_ENTRY, 8),
    VEX_RECORD(MM_STREAM_INFO, 12),
    VEX_RECORD(VEX_MODULE_INFO, 28),
    VEX_RECORD(VEX_CUSTOM_DATA, 48),
};

const char* Verdict(bool right) {
    return right ? "ok" : "WRONG";
}

int CheckRecords() {
    int wrong = 0;
    for (const RecordSize& record : kRecords) {
        const bool right = record.size == record.expected;
        wrong += right ? 0 : 1;
        std::printf("%-18s size %2zu (expected %2zu) %s\n", record.record, record.size,
                    record.expected, Verdict(right));
    }
    return wrong;
}

int CheckFields() {
    int wrong = 0;
    for (const FieldLayout& f : kFields) {
        // A field that is wrong in both offset and size still counts as one.
        const bool right = f.offset == f.expectedOffset && f.size == f.expectedSize;
        wrong += right ? 0 : 1;
        std::printf("%-18s %-10s offset %2zu size %2zu (expected %2zu, %2zu) %s\n", f.record,
                    f.field, f.offset, f.size, f.expectedOffset, f.expectedSize, Verdict(right));
    }
    return wrong;
}

} // namespace

int main() {
    // The sum runs both checks whatever the first one finds, so a wrong record size never hides
    // the field that caused it.
    const int wrong = CheckRecords() + CheckFields();
    if (wrong != 0) {
        std::printf("%d figure(s) differ from the 32-bit layout\n", wrong);
        return 1;
    }
    std::printf("every record has its 32-bit layout\n");
    return 0;
}
