#include "media/CDevice.h"

namespace {
BSTR CopyForHost(const CComBSTR& text) {
    return text.IsEmpty() ? nullptr : text.Copy();
}
} // namespace

CDevice::CDevice(const CDevice& other)
    : Id(other.Id), Name(other.Name), Detail(other.Detail), Key(other.Key), Present(1),
      Enabled(other.Enabled), Status(other.Status), InUse(other.InUse), Link(other.Link) {}

void CDevice::SetName(BSTR text) {
    if (text != nullptr) {
        // Copied before the old text is freed, so the record's own name may be passed.
        Name.Attach(CopyBstr(text));
    }
}

BSTR CDevice::CopyName() const {
    return CopyForHost(Name);
}

BSTR CDevice::CopyDetail() const {
    return CopyForHost(Detail);
}
