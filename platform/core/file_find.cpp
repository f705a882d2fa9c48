/*
 * Steps through the records of one folder listing by byte offset, while the calling worker's
 * FolderWalk opens and reads the folders. FindPattern obtains the listing and the level that Close
 * later gives back, FindNextFileW moves the position, and the getters decode the record at
 * m_current. m_next runs one record ahead, because FindNextFileW must tell whether another entry
 * follows the one it makes current.
 */
#include "file_find.h"

#include "blocking_call.h"
#include "folder_walk.h"
#include "utf.h"

#include <algorithm>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using kplat::Listing;

namespace {

constexpr std::u16string_view kSuffix = u"\\*.*";

// The text before its first NUL unit, eight units at a time.
std::u16string_view BeforeNul(std::u16string_view s) {
    // The block loop stops at the first block holding a NUL and the unit loop finds its place:
    // with a NUL at index 10, i stops at 8 and then steps to 10. Without one, the unit loop covers
    // the last units, fewer than eight.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= s.size(); i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)) != 0)
            break;
    }
#endif
    while (i < s.size() && s[i] != u'\0')
        ++i;
    return s.substr(0, i);
}

} // namespace

CFileFind::CFileFind() = default;

CFileFind::~CFileFind() {
    Close();
}

void CFileFind::Close() {
    // Serial 0 means no level is held, so closing twice, or after a failed FindFile, leaves the
    // walk alone.
    if (m_serial != 0)
        if (kplat::FolderWalk* walk = kplat::FolderWalk::OfCaller())
            walk->Close(m_level, m_serial);
    m_serial = 0;
    m_listing.reset();
    m_more.reset();
    m_parts.reset();
    m_folder.Clear();
    m_next = 0;
    m_current = SIZE_MAX;
}

BOOL CFileFind::FindFile(LPCTSTR pstrName, DWORD /*dwUnused*/) {
    if (pstrName == nullptr)
        return FindPattern(nullptr);
    const std::u16string_view pattern(pstrName);
    return FindPattern(&pattern);
}

BOOL CFileFind::FindFile(const CString& strName, DWORD /*dwUnused*/) {
    const std::u16string_view pattern = BeforeNul(strName.View());
    return FindPattern(&pattern);
}

BOOL CFileFind::FindPattern(const std::u16string_view* pattern) {
    Close();
    std::u16string_view folder = u".";
    if (pattern != nullptr) {
        folder = *pattern;
        if (!folder.ends_with(kSuffix))
            return FALSE;
        folder.remove_suffix(kSuffix.size());
    }
    kplat::FolderWalk* walk = kplat::IsInertWorker() ? nullptr : kplat::FolderWalk::OfCaller();
    if (!walk)
        return FALSE;
    kplat::FolderWalk::Opened opened;
    const bool listed = walk->Open(folder, opened);
    m_parts = std::move(opened.parts);
    if (!listed)
        return FALSE;
    m_listing = std::move(opened.listing);
    walk->Text().Attach(m_folder, folder);
    // Stored before the check below, because Close can give the level back only through these two.
    m_level = opened.level;
    m_serial = opened.serial;
    if (kplat::IsInertWorker()) { // given up on while reading: the listing is of no use
        Close();
        return FALSE;
    }
    return TRUE;
}

BOOL CFileFind::FindNextFileW() {
    if (!m_listing)
        return FALSE;
    if (m_next >= m_listing->size()) {
        if (!m_more)
            return FALSE;
        m_listing = std::move(m_more);
        m_next = 0;
    }
    // With records of 40 and 32 bytes, the first call makes offset 0 current and returns TRUE; the
    // second makes 40 current, finds m_next at 72, the end, and returns what ReadOn decides.
    m_current = m_next;
    m_next += kplat::RecordSize(m_listing->data() + m_current);
    if (m_next < m_listing->size())
        return TRUE;
    // The end of a part: whether anything follows is known only once the next is read.
    m_more = ReadOn();
    return m_more ? TRUE : FALSE;
}

std::shared_ptr<const Listing> CFileFind::ReadOn() {
    std::shared_ptr<const Listing> more;
    if (m_parts && !kplat::IsInertWorker()) {
        if (kplat::FolderWalk* walk = kplat::FolderWalk::OfCaller())
            more = walk->ReadOn(*m_parts);
        if (kplat::IsInertWorker()) // given up on while reading: the walk ends here
            more.reset();
    }
    // A failed or finished read drops the parts, so later calls read nothing. Without m_parts,
    // more is null and the test stops before the dereference.
    if (!more || m_parts->Done())
        m_parts.reset();
    return more;
}

BOOL CFileFind::MatchesMask(DWORD dwMask) const {
    if (m_current == SIZE_MAX)
        return FALSE;
    const bool dir = kplat::RecordFlags(m_listing->data() + m_current) & kplat::kFlagDir;
    // The directory bit is the only attribute known here, so a mask without it gives FALSE.
    const DWORD attributes = dir ? FILE_ATTRIBUTE_DIRECTORY : 0;
    return (attributes & dwMask) != 0 ? TRUE : FALSE;
}

BOOL CFileFind::IsDots() const {
    if (m_current == SIZE_MAX)
        return FALSE;
    return (kplat::RecordFlags(m_listing->data() + m_current) & kplat::kFlagDots) ? TRUE : FALSE;
}

CString CFileFind::GetFileName() const {
    if (m_current == SIZE_MAX)
        return CString();
    // Decoded straight into the text: a usual name needs no allocation at all.
    const std::string_view name = kplat::RecordName(m_listing->data() + m_current);
    return CString::Filled(
        name.size(), [name](char16_t* units) { return kplat::DecodeFileNameTo(units, name); });
}

CString CFileFind::GetFilePath() const {
    if (m_current == SIZE_MAX)
        return CString();
    const std::string_view name = kplat::RecordName(m_listing->data() + m_current);
    // For "/usr" and "lib", head is 5: the separator goes to index 4 and the name starts at 5. For
    // "/" head is 1, and the separator is written over the folder's own.
    const std::u16string_view folder = m_folder.View();
    // One separator: the root "/" (or any folder text ending in one) gets no second.
    const std::size_t head = folder.size() + (folder.ends_with(u'/') ? 0 : 1);
    CString r;
    char16_t* units = r.GetBufferSetLength(static_cast<int>(head + name.size()));
    std::copy(folder.begin(), folder.end(), units);
    units[head - 1] = u'/';
    const std::size_t decoded = kplat::DecodeFileNameTo(units + head, name);
    // The buffer was sized at one unit per name byte; this cuts it to the units really decoded.
    r.ReleaseBuffer(static_cast<int>(head + decoded));
    return r;
}
