#include "folder_text.h"

#include <algorithm>
#include <cstring>

namespace kplat {

std::u16string_view FolderText::View() const {
    if (m_walk != nullptr)
        return std::u16string_view(m_walk->m_text).substr(0, m_length);
    return m_own;
}

void FolderText::Clear() {
    if (m_walk != nullptr)
        m_walk->Detach(*this);
    m_own.clear();
    m_own.shrink_to_fit();
    m_length = 0;
}

WalkText::~WalkText() {
    for (FolderText* text : m_attached)
        GiveOwnCopy(*text);
}

void WalkText::GiveOwnCopy(FolderText& text) {
    text.m_own.assign(m_text, 0, text.m_length);
    text.m_walk = nullptr;
}

void WalkText::Attach(FolderText& text, std::u16string_view folder) {
    text.Clear();
    // The common start of the old walk text and folder. In a walk the longest attached text
    // is the parent's folder, which folder begins with: one comparison shows that nothing moves.
    const std::size_t longest = m_attached.empty() ? 0 : m_attached.back()->m_length;
    std::size_t common = longest;
    // As bytes: the character-wise traits of char16_t compare a unit at a time.
    if (folder.size() < longest || (longest != 0 && std::memcmp(folder.data(), m_text.data(),
                                                                longest * sizeof(char16_t)) != 0)) {
        const auto [a, b] =
            std::mismatch(m_text.begin(), m_text.end(), folder.begin(), folder.end());
        common = static_cast<std::size_t>(a - m_text.begin());
        while (!m_attached.empty() && m_attached.back()->m_length > common) {
            GiveOwnCopy(*m_attached.back());
            m_attached.pop_back();
        }
    }
    m_text.resize(common);
    m_text.append(folder.substr(common));
    text.m_walk = this;
    text.m_length = folder.size();
    m_attached.push_back(&text); // every attached text is at most common long
}

void WalkText::Detach(FolderText& text) {
    // Usually the last one: enumerators end in the order opposite to their start.
    const auto it = std::find(m_attached.rbegin(), m_attached.rend(), &text);
    if (it != m_attached.rend())
        m_attached.erase(std::next(it).base());
    text.m_walk = nullptr;
}

} // namespace kplat
