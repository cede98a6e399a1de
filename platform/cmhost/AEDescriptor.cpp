/*
 * Builds, reads and converts the one value type, AEDesc, that serves as plain descriptor, list and
 * record. The type code decides which member counts: data for a plain value, items for a list,
 * fields for a record. Values are copied in and out, so callers own what they get and later
 * changes to the source do not show. Failures come back as status codes, while the text, path and
 * number helpers return an empty or zero value instead.
 */
#include "AEDescriptor.h"

#include <cstring>

namespace cm {

OSStatus AECreateDesc(FourCC type, const void* data, qsizetype size, AEDesc* result)
{
    // Null data is accepted only with size 0, which gives a typed descriptor with an empty
    // payload.
    if (!result || size < 0 || (size > 0 && !data))
        return paramErr;
    *result = AEDesc{};
    result->descriptorType = type;
    if (size > 0)
        result->data = QByteArray(static_cast<const char*>(data), size);
    return noErr;
}

OSStatus AECreateList(bool isRecord, AEDescList* result)
{
    if (!result)
        return paramErr;
    *result = AEDesc{};
    result->descriptorType = isRecord ? typeAERecord : typeAEList;
    return noErr;
}

OSStatus AEDisposeDesc(AEDesc* desc)
{
    if (desc)
        *desc = AEDesc{};
    return noErr;
}

OSStatus AECountItems(const AEDescList* list, long* count)
{
    if (!list || !count)
        return paramErr;
    if (list->descriptorType == typeAEList)
        *count = long(list->items.size());
    else if (list->descriptorType == typeAERecord)
        *count = long(list->fields.size());
    else
        return errAEWrongDataType;
    return noErr;
}

OSStatus AEPutDesc(AEDescList* list, long index, const AEDesc* desc)
{
    if (!list || !desc || list->descriptorType != typeAEList)
        return paramErr;
    // With three elements, index 0 or 4 appends, 2 replaces items[1], and 5 or -1 is refused.
    if (index == 0 || index == long(list->items.size()) + 1) {
        list->items.push_back(*desc);
        return noErr;
    }
    if (index < 0 || index > long(list->items.size()))
        return errAEIllegalIndex;
    list->items[std::size_t(index - 1)] = *desc;
    return noErr;
}

OSStatus AEGetNthDesc(const AEDescList* list, long index, FourCC desiredType, FourCC* keyword, AEDesc* result)
{
    if (!list || !result)
        return paramErr;
    const AEDesc* found = nullptr;
    if (list->descriptorType == typeAEList && index >= 1 && index <= long(list->items.size())) {
        found = &list->items[std::size_t(index - 1)];
        if (keyword)
            *keyword = typeWildCard;
    } else if (list->descriptorType == typeAERecord && index >= 1 && index <= long(list->fields.size())) {
        found = &list->fields[std::size_t(index - 1)].second;
        if (keyword)
            *keyword = list->fields[std::size_t(index - 1)].first;
    } else {
        return errAEIllegalIndex;
    }
    // Nothing is converted here: the type must match exactly or be the wildcard. On a mismatch the
    // keyword has already been written, but the result is untouched.
    if (desiredType != typeWildCard && found->descriptorType != desiredType)
        return errAECoercionFail;
    *result = *found;
    return noErr;
}

OSStatus AEPutParamPtr(AERecord* record, FourCC keyword, FourCC type, const void* data, qsizetype size)
{
    AEDesc desc;
    if (const OSStatus status = AECreateDesc(type, data, size, &desc))
        return status;
    return AEPutParamDesc(record, keyword, &desc);
}

OSStatus AEPutParamDesc(AERecord* record, FourCC keyword, const AEDesc* desc)
{
    if (!record || !desc || record->descriptorType != typeAERecord)
        return paramErr;
    // Replacing in place keeps each keyword unique and leaves the field's position as it was,
    // which AEGetNthDesc counts by.
    for (auto& field : record->fields)
        if (field.first == keyword) {
            field.second = *desc;
            return noErr;
        }
    record->fields.emplace_back(keyword, *desc);
    return noErr;
}

OSStatus AEGetParamDesc(const AERecord* record, FourCC keyword, FourCC desiredType, AEDesc* result)
{
    if (!record || !result)
        return paramErr;
    for (const auto& field : record->fields)
        if (field.first == keyword) {
            if (desiredType != typeWildCard && field.second.descriptorType != desiredType)
                return errAECoercionFail;
            *result = field.second;
            return noErr;
        }
    return errAEDescNotFound;
}

OSStatus AECoerceDesc(const AEDesc* desc, FourCC toType, AEDesc* result)
{
    if (!desc || !result)
        return paramErr;
    if (desc->descriptorType == toType || toType == typeWildCard) {
        *result = *desc;
        return noErr;
    }
    // A record is not wrapped into a list and fails below. The list is built apart and moved in
    // last, so desc and result may be the same object.
    if (toType == typeAEList && desc->descriptorType != typeAERecord) {
        AEDesc list;
        AECreateList(false, &list);
        list.items.push_back(*desc);
        *result = std::move(list);
        return noErr;
    }
    return errAECoercionFail;
}

AEDesc aliasDescriptor(const QString& path)
{
    return nativeAliasDescriptor(path.toUtf8());
}

AEDesc nativeAliasDescriptor(const QByteArray& path)
{
    AEDesc desc;
    AECreateDesc(typeAlias, path.constData(), path.size(), &desc);
    return desc;
}

QString aliasPath(const AEDesc& alias)
{
    return QString::fromUtf8(aliasNativePath(alias));
}

QByteArray aliasNativePath(const AEDesc& alias)
{
    return alias.descriptorType == typeAlias ? alias.data : QByteArray();
}

QString descriptorText(const AEDesc& desc)
{
    // Two bytes make one UTF-16 unit, so a payload of 5 bytes gives 2 characters and the odd byte
    // is dropped.
    if (desc.descriptorType == typeUnicodeText)
        return QString(reinterpret_cast<const QChar*>(desc.data.constData()), desc.data.size() / 2);
    if (desc.descriptorType == typeChar)
        return QString::fromUtf8(desc.data);
    return {};
}

qint32 descriptorInt32(const AEDesc& desc)
{
    qint32 value = 0;
    // Only a payload of exactly 4 bytes is read; otherwise the result is 0, which a caller cannot
    // tell from a stored 0.
    if (desc.descriptorType == typeSInt32 && desc.data.size() == qsizetype(sizeof value))
        std::memcpy(&value, desc.data.constData(), sizeof value);
    return value;
}

}  // namespace cm
