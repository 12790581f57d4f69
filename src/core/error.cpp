// SPDX-License-Identifier: MIT
#include "core/error.h"


namespace core {

// m_what converts m_description, so m_description must stay declared before m_what.
RuntimeError::RuntimeError(int number, std::u16string description)
    : m_number(number), m_description(std::move(description)), m_what(toUtf8(m_description))
{
}

} // namespace core
