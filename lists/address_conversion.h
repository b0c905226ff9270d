// Address texts to element indexes.
#ifndef DVP_ADDRESS_CONVERSION_H
#define DVP_ADDRESS_CONVERSION_H

#include <QString>
#include <cstdint>

namespace dvp {

// Device number to element index: X/Y octal, AreaCDword from C200; -1 for no element.
int32_t AddressTextToIndex(int32_t areaType, const QString &text);
// As above but X/Y in group.bit form ("1.7" is element 15).
int32_t PlcAddressChange(int32_t areaType, const QString &text);

}  // namespace dvp

#endif
