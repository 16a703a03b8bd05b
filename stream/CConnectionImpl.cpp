#include "stream/CConnectionImpl.h"

#include "com/IsReadable.h"
#include "serial/CRS232Impl.h"

CConnectionImpl::~CConnectionImpl() {
    DetachLink();
}

HRESULT CConnectionImpl::AttachLink() {
    return MethodGuard([this] {
        CRS232Impl* link = GetBoundDevice().GetLink();
        if (!IsReadable(link)) {
            return S_OK;
        }
        {
            CMutexLock lock(m_sendsLock);
            Link = link;
        }
        link->SetConnectionListeners(this, this);
        return S_OK;
    });
}

HRESULT CConnectionImpl::DetachLink() {
    return MethodGuard([this] {
        // Every detach waits on the link itself, also one that races another detach, so none
        // returns while the link thread is still inside this connection.
        CRS232Impl* link = Link;
        if (IsReadable(link)) {
            link->SetConnectionListeners(nullptr, nullptr);
        }
        CMutexLock lock(m_sendsLock);
        Link = nullptr;
        lock.Wait(m_sendsLeft, [this]() VEX_REQUIRES(m_sendsLock) { return m_sendsInLink == 0; });
        return S_OK;
    });
}

HRESULT CConnectionImpl::Send(uint32_t length, const uint8_t* data) {
    return MethodGuard([&] {
        CRS232Impl* link = EnterLink();
        if (link == nullptr) {
            return S_OK;
        }
        const HRESULT result = link->SendLinkMessage(length, data);
        LeaveLink();
        return result;
    });
}

CRS232Impl* CConnectionImpl::EnterLink() {
    CMutexLock lock(m_sendsLock);
    CRS232Impl* link = Link;
    if (!IsReadable(link)) {
        return nullptr;
    }
    ++m_sendsInLink;
    return link;
}

void CConnectionImpl::LeaveLink() {
    {
        CMutexLock lock(m_sendsLock);
        --m_sendsInLink;
    }
    m_sendsLeft.notify_all();
}

int32_t CConnectionImpl::OnLinkLost() {
    OnDisconnected();
    return 0;
}

int32_t CConnectionImpl::OnMessage(uint32_t length, const uint8_t* data) {
    OnDataReceived(length, data);
    return 0;
}
