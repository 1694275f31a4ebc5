#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace velorin::server {

// Open connections per client address and in all.
class ConnectionCount {
public:
    bool tryAdd(const std::string& address, int perAddress, int total) {
        std::lock_guard lock(m_mutex);
        int& mine = m_perAddress[address];
        if (mine >= perAddress || m_total >= total) {
            if (mine == 0)
                m_perAddress.erase(address);
            return false;
        }
        ++mine;
        ++m_total;
        return true;
    }
    void remove(const std::string& address) {
        std::lock_guard lock(m_mutex);
        auto it = m_perAddress.find(address);
        if (it != m_perAddress.end() && --it->second <= 0)
            m_perAddress.erase(it);
        --m_total;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, int> m_perAddress;
    int m_total = 0;
};

} // namespace velorin::server
