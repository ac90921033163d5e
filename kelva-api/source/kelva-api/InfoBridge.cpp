/*
 * Converts between internal records and the value objects of the API by copying, so neither side
 * shares a record with the other. The list overloads run the single-item overloads over each
 * element through two templates, and the way back goes through a null check.
 */
#include "InfoBridge.h"

#include <GCBase/GCException.h>

namespace Kelva::InfoBridge
{
namespace
{

// Picks the ToApiData overload by the record type; order is kept and an empty list gives an empty
// list.
template <typename Value, typename Record> std::vector<Value> ToValues(std::vector<Record>& records)
{
    std::vector<Value> values;
    values.reserve(records.size());
    for (Record& record : records)
        values.push_back(ToApiData(record));
    return values;
}

// The reverse of ToValues; one moved-from element makes the whole conversion throw.
template <typename Record, typename Value> std::vector<Record> ToRecords(std::vector<Value>& values)
{
    std::vector<Record> records;
    records.reserve(values.size());
    for (Value& value : values)
        records.push_back(FromApiData(value));
    return records;
}

// Turns a null record into an exception instead of a null dereference.
template <typename R> const R& Held(R* record)
{
    if (!record)
        throw LOGICAL_ERROR_EXCEPTION("The value was moved from and holds no record.");
    return *record;
}

} // namespace

// The copy is allocated with new because the value object adopts it; the caller's record stays its
// own.
DeviceInfo ToApiData(DeviceInfoData& record) { return DeviceInfo(new DeviceInfoData(record)); }
std::vector<DeviceInfo> ToApiData(std::vector<DeviceInfoData>& records) { return ToValues<DeviceInfo>(records); }
InterfaceInfo ToApiData(InterfaceInfoData& record) { return InterfaceInfo(new InterfaceInfoData(record)); }
std::vector<InterfaceInfo> ToApiData(std::vector<InterfaceInfoData>& records)
{
    return ToValues<InterfaceInfo>(records);
}
DefectivePixel ToApiData(DefectivePixelData& record) { return DefectivePixel(new DefectivePixelData(record)); }

// Held returns a reference, and returning by value copies it, so `value` keeps its record.
DeviceInfoData FromApiData(DeviceInfo& value) { return Held(value.GetOp()); }
std::vector<DeviceInfoData> FromApiData(std::vector<DeviceInfo>& values) { return ToRecords<DeviceInfoData>(values); }
InterfaceInfoData FromApiData(InterfaceInfo& value) { return Held(value.GetOp()); }
std::vector<InterfaceInfoData> FromApiData(std::vector<InterfaceInfo>& values)
{
    return ToRecords<InterfaceInfoData>(values);
}
DefectivePixelData FromApiData(DefectivePixel& value) { return Held(value.GetOp()); }
std::vector<DefectivePixelData> FromApiData(std::vector<DefectivePixel>& values)
{
    return ToRecords<DefectivePixelData>(values);
}

} // namespace Kelva::InfoBridge
