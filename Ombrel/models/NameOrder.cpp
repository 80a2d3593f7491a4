/*
 * Compares names with an ICU collator that the constructor sets up once and before reuses. If the
 * collator cannot be created, the pointer stays empty and before compares code points instead, so
 * construction still succeeds.
 */
#include "Ombrel/models/NameOrder.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <string_view>

namespace ombrel {

// Defined here so that the header needs no ICU types.
struct NameOrder::Collation {
    std::unique_ptr<icu::Collator> collator;
};

NameOrder::NameOrder(bool ignoreCase) : collation_(std::make_unique<Collation>()) {
    auto& collator_ = collation_->collator;
    UErrorCode status = U_ZERO_ERROR;
    // Without a configured language ICU reports the POSIX locale, whose order puts every capital
    // before every small letter; people expect the language-neutral order there.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    collator_.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        collator_.reset();
        // Leaves before the settings below, which would dereference an empty pointer.
        return;
    }
    // Secondary strength drops case differences but still tells accents apart: "app" equals "App",
    // while "résumé" and "resume" differ.
    if (ignoreCase) collator_->setStrength(icu::Collator::SECONDARY);
    collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
}

// Has to stand after Collation is defined, because unique_ptr can only delete a complete type.
NameOrder::~NameOrder() = default;

bool NameOrder::before(std::string_view a, std::string_view b) const {
    const icu::StringPiece pa(a.data(), static_cast<int32_t>(a.size()));
    const icu::StringPiece pb(b.data(), static_cast<int32_t>(b.size()));
    const auto& collator_ = collation_->collator;
    if (!collator_) return icu::UnicodeString::fromUTF8(pa).compareCodePointOrder(icu::UnicodeString::fromUTF8(pb)) < 0;
    UErrorCode status = U_ZERO_ERROR;
    // A failed comparison counts as "not before", the same answer as for equal names.
    return collator_->compareUTF8(pa, pb, status) == UCOL_LESS && U_SUCCESS(status);
}

} // namespace ombrel
