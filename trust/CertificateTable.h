// Quick structural check of the attribute-certificate table of a PE file (the
// table that holds Authenticode signatures), made before a signature is
// verified.
#pragma once

// 1 when the file may go on to the trust call: its certificate table is
// present and well formed, or the file cannot be examined as a PE image (it
// cannot be mapped, its path has no exact ANSI form of at most 260 bytes, it
// is a DOS image, its optional header is neither PE32 nor PE32+, or a read of
// its mapped view faults). 0 for a PE image without a certificate table or
// with a malformed one. The whole check runs under the named mutex
// "6BE417DD-264A-4678-A036-74D2173ECCEB" of the caller's session.
int CheckCertificateTable(const wchar_t* path);
