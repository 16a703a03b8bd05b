// The record of one phone known to the media engine. The device list owns the records it
// holds; a connection keeps a copy of its own. A record points to the phone link that carries
// the device without owning it.
#pragma once

#include "platform/CComBSTR.h"

#include <cstdint>

class CRS232Impl;

class CDevice {
public:
    CDevice() = default;
    // Deep copy of the texts; the copy always counts as present. Throws CComBSTRException when
    // a text cannot be copied.
    CDevice(const CDevice& other);
    CDevice& operator=(const CDevice&) = delete;
    // Frees both texts; the phone link is never destroyed through a record.
    virtual ~CDevice() = default;

    uint16_t GetId() const { return Id; }
    void SetId(uint16_t id) { Id = id; }
    uint8_t GetKey() const { return Key; }
    void SetKey(uint8_t key) { Key = key; }
    CRS232Impl* GetLink() const { return Link; }
    void SetLink(CRS232Impl* link) { Link = link; }
    uint32_t GetInUse() const { return InUse; }
    bool IsEnabled() const { return Enabled != 0; }

    // A null text leaves the name as it is; otherwise the name becomes a copy of text. Throws
    // CComBSTRException when the copy cannot be made.
    void SetName(BSTR text);
    // Fresh copies for the host, who frees them; null when the text is empty.
    BSTR CopyName() const;
    BSTR CopyDetail() const;

private:
    // Present and Status are the list's business: the sweeps mark and the host records read
    // them.
    friend class CDeviceList;

    uint16_t Id = 0; // 0 until the list assigns one
    CComBSTR Name;   // the identification text the phone reported; may be null
    CComBSTR Detail; // never filled by this module, only copied along
    uint8_t Key = 0; // the device's key within the medium
    uint8_t Present = 1;
    uint8_t Enabled = 1;
    uint8_t Status = 1;
    uint32_t InUse = 0;         // non-zero refuses data streams to the device
    CRS232Impl* Link = nullptr; // not owned
};
