// The typed archive: values stored into a byte buffer with << and loaded back with >> in the same
// order. The archive adds nothing to the data: no tags, no lengths, no alignment; every value is
// its little-endian image (bool 1 byte as 0 or 1, short 2, int and long 4, float 4, double 8,
// long long 8, QelDataTypeId 4).
//
// CQelArchive keeps the positions, the mode and a result, and copies bytes; what happens when the
// buffer runs full (storing) or empty (loading) is left to a derived class. CR3TpArchive owns a
// heap buffer that doubles when storing runs out of room and is refilled from a caller's source
// when loading runs out of data. CQelObject is a base for objects that serialize themselves.
//
// Widths: long and unsigned long are 4 bytes in an archive, whatever the C++ type holds; on this
// platform int64_t and uint64_t are long and unsigned long, so store 64-bit values as long long,
// the 8-byte slot. A long or unsigned long outside the 32-bit range is not stored: the
// result becomes 0x70B.
//
// Failures: once the result is not 0, every further Read and Write does nothing; Flush clears it.
// The results CR3TpArchive sets: 0x70A when loading needs data and there is no source, or when a
// buffer cannot be allocated (at construction, on a copy, while growing); 0x705 when growing or
// refilling makes no room, as with a buffer of size 0.
//
// Threading: an archive belongs to one thread at a time; it holds no lock.
#pragma once

#include <oxqel/data_type.h>
#include <oxqel/export.h>

#include <cstdint>

class OXQEL_API CQelArchive {
public:
    enum Mode : uint32_t {
        modeStore = 1,
        modeLoad = 2,
        modeNoFlushOnDelete = 4,  // a storing CR3TpArchive skips its Flush when destroyed
    };

    // The mode; every other field 0. The buffer and its positions belong to the derived class.
    explicit CQelArchive(Mode mode);
    // A copy points into the same buffer: the base owns none.
    CQelArchive(const CQelArchive& other) = default;
    CQelArchive& operator=(const CQelArchive& other) = default;
    virtual ~CQelArchive();

    virtual CQelArchive& operator<<(QelDataTypeId v);
    virtual CQelArchive& operator<<(long long v);
    virtual CQelArchive& operator<<(bool v);
    virtual CQelArchive& operator<<(double v);
    virtual CQelArchive& operator<<(float v);
    virtual CQelArchive& operator<<(unsigned long v);
    virtual CQelArchive& operator<<(long v);
    virtual CQelArchive& operator<<(unsigned short v);
    virtual CQelArchive& operator<<(short v);
    virtual CQelArchive& operator<<(char v);
    virtual CQelArchive& operator<<(unsigned char v);
    virtual CQelArchive& operator<<(unsigned int v);
    virtual CQelArchive& operator<<(int v);

    // A value is changed only when all of its bytes were read.
    virtual CQelArchive& operator>>(QelDataTypeId& v);
    virtual CQelArchive& operator>>(long long& v);
    virtual CQelArchive& operator>>(bool& v);
    virtual CQelArchive& operator>>(double& v);
    virtual CQelArchive& operator>>(float& v);
    virtual CQelArchive& operator>>(unsigned long& v);
    virtual CQelArchive& operator>>(long& v);
    virtual CQelArchive& operator>>(unsigned short& v);
    virtual CQelArchive& operator>>(short& v);
    virtual CQelArchive& operator>>(char& v);
    virtual CQelArchive& operator>>(unsigned char& v);
    virtual CQelArchive& operator>>(unsigned int& v);
    virtual CQelArchive& operator>>(int& v);

    // The buffer start: a storing caller passes the stored bytes on with GetDataSize.
    virtual operator const void*();

    // Copies size bytes out of the buffer into data, asking OnBufferEmpty for more as often as
    // needed; a null data skips the bytes. Stops early, silently, once the result is not 0.
    virtual void Read(void* data, uint32_t size);
    // Copies size bytes from data (which must hold them) into the buffer, asking OnBufferFull for
    // room as often as needed. Stops early, silently, once the result is not 0.
    virtual void Write(const void* data, uint32_t size);

    virtual void Flush() = 0;
    virtual void ReadBuffer() = 0;
    // Must make data (room) or set a non-zero result, or the transfer never ends.
    virtual void OnBufferEmpty() = 0;
    virtual void OnBufferFull() = 0;

    virtual int IsStoring();
    virtual int IsLoading();  // 0 or 1
    virtual uint32_t GetResult();
    // Loading: 1 when everything in the buffer was read. Storing: 1 when nothing is stored.
    virtual int BufferEmpty();
    // Bytes between the buffer start and the cursor: stored so far, or consumed from the
    // current buffer when loading.
    virtual uint32_t GetDataSize();

protected:
    uint32_t mode;
    uint32_t capacity = 0;      // bytes of the buffer
    uint8_t* cursor = nullptr;  // the next byte to read or write
    uint8_t* end = nullptr;     // one past the last byte that may be read or written
    uint8_t* bufferStart = nullptr;
    uint32_t result = 0;

private:
    template <typename T>
    CQelArchive& StoreLe(T v);
    template <typename T>
    bool LoadLe(T& v);
};

inline CQelArchive::Mode operator|(CQelArchive::Mode a, CQelArchive::Mode b) {
    return static_cast<CQelArchive::Mode>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// An archive over a buffer of its own. Storing: the buffer doubles whenever it is full, keeping
// what is stored. Loading: whenever the buffer is read empty, the unread bytes move to its start
// and the rest is filled from source, always from the source's first byte, so source must hold
// at least size bytes; reading on past them delivers the source again from its beginning.
class OXQEL_API CR3TpArchive : public CQelArchive {
public:
    // A buffer of size bytes (0x70A, and no buffer, when it cannot be had); loading starts with
    // nothing read. source may be null: loading then ends with 0x70A.
    CR3TpArchive(void* source, Mode mode, uint32_t size);
    // A copy gets a buffer of its own with the same contents and positions.
    CR3TpArchive(const CR3TpArchive& other);
    CR3TpArchive& operator=(const CR3TpArchive& other);
    // Flushes a storing archive (unless modeNoFlushOnDelete), then frees the buffer.
    ~CR3TpArchive() override;

    // Drops what is stored and clears the result; nothing is sent anywhere.
    void Flush() override;
    void ReadBuffer() override;
    void OnBufferEmpty() override;
    void OnBufferFull() override;

protected:
    void* source;

private:
    void CopyBufferOf(const CR3TpArchive& other);
};

// An object that serializes itself: Serialize stores or loads its two fields, the second first,
// each as an unsigned long.
class OXQEL_API CQelObject {
public:
    CQelObject() = default;
    virtual ~CQelObject();
    virtual void Serialize(CQelArchive& ar);

protected:
    uint32_t first = 0;
    uint32_t second = 1;
};
