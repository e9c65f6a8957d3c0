// Frames captured once from an independent Ember+ provider (node-emberplus 3.0.8 serving
// tests/e2e/emberplus/provider.js with a 3x4 one-to-N matrix "main" and a 2x2 N-to-N matrix
// "mix"), as hex. They pin what a real provider sends, escapes and CRCs included.
#pragma once

namespace captures {

// Answer to GetDirectory on the root: qualified node 0 "varnox-test" (an escaped 0xFF inside).
constexpr const char* kRootDirectory =
    "fe000e0001c001021f0260236b21a01f6a1da0030d0100a1163114a00d0c0b7661726e6f782d74657374a30301"
    "01fddfbed2ff";
// Answer to GetDirectory on 0: node 0.0 "router".
constexpr const char* kNodeDirectory =
    "fe000e0001c001021f02601f6b1da01b6a19a0040d020000a111310fa0080c06726f75746572a3030101fddfee"
    "47ff";
// Answer to GetDirectory on 0.0: matrices "main" (one-to-N, 3 targets, 4 sources, labels at
// 0.0.100) and "mix" (N-to-N, 2 x 2, labels at 0.0.200) and their label nodes.
constexpr const char* kRouterDirectory =
    "fe000e0001c001021f026081e16b81dea0457143a0050d03000000a1363134a0060c046d61696ea203020100a3"
    "03020100a403020103a503020104aa163014a0127210a0050d03000064a1070c056e616d6573a5023000a0216a"
    "1fa0050d03000064a1163114a00d0c0b6d61696e2d6c6162656c73a3030101fddfa04f714da0050d03000001a1"
    "40313ea0050c036d6978a203020102a303020100a403020102a503020102a603020104a703020102aa173015a0"
    "137211a0060d0400008148a1070c056e616d6573a5023000a0216a1fa0060d0400008148a1153113a00c0c0a6d"
    "69782d6c6162656c73a3030101fddf652fff";
// Answer to GetDirectory on matrix 0.0.0: target 0 <- 1, target 1 <- 3, target 2 unconnected.
constexpr const char* kMatrixDirectory =
    "fe000e0001c001021f0260726b70a06e716ca0050d03000000a1363134a0060c046d61696ea203020100a30302"
    "0100a403020103a503020104aa163014a0127210a0050d03000064a1070c056e616d6573a52b3029a00c700aa0"
    "03020100a1030d0101a00c700aa003020101a1030d0103a00b7009a003020102a1020d00cc40ff";
// Answer to GetDirectory on 0.0.100: the nodes "targets" (1) and "sources" (2).
constexpr const char* kLabelDirectory =
    "fe000e0001c001021f0260426b40a01e6a1ca0060d0400006401a1123110a0090c0774617267657473a3030101"
    "fddfa01e6a1ca0060d0400006402a1123110a0090c07736f7572636573a3030101fddf3c99ff";
// Answer to GetDirectory on 0.0.100.1: target labels "OUT 1".."OUT 3".
constexpr const char* kTargetLabels =
    "fe000e0001c001021f026081846b8181a0296927a0070d050000640100a11c311aa0050c03742d30a2070c054f"
    "55542031a503020101ad03020103a0296927a0070d050000640101a11c311aa0050c03742d31a2070c054f5554"
    "2032a503020101ad03020103a0296927a0070d050000640102a11c311aa0050c03742d32a2070c054f55542033"
    "a503020101ad030201032749ff";
// Answer to GetDirectory on 0.0.100.2: source labels "IN A".."IN D".
constexpr const char* kSourceLabels =
    "fe000e0001c001021f026081ab6b81a8a0286926a0070d050000640200a11b3119a0050c03732d30a2060c0449"
    "4e2041a503020101ad03020103a0286926a0070d050000640201a11b3119a0050c03732d31a2060c04494e2042"
    "a503020101ad03020103a0286926a0070d050000640202a11b3119a0050c03732d32a2060c04494e2043a50302"
    "0101ad03020103a0286926a0070d050000640203a11b3119a0050c03732d33a2060c04494e2044a503020101ad"
    "030201038caeff";
// The connection report after asking for source 3 on target 2: disposition modified.
constexpr const char* kConnectionReport =
    "fe000e0001c001021f0260246b22a020711ea0050d03000000a5153013a011700fa003020102a1030d0103a303"
    "0201011f65ff";
// Answer to GetDirectory on the N-to-N matrix 0.0.1: target 0 <- 0 and 1, target 1 unconnected.
constexpr const char* kMixDirectory =
    "fe000e0001c001021f02606f6b6da06b7169a0050d03000001a140313ea0050c036d6978a203020102a3030201"
    "00a403020102a503020102a603020104a703020102aa173015a0137211a0060d0400008148a1070c056e616d65"
    "73a51e301ca00d700ba003020100a1040d020001a00b7009a003020101a1020d004aedff";
// A keep-alive response (its CRC's 0xFC is escaped).
constexpr const char* kKeepAliveResponse = "fe000e0201fddcceff";

}  // namespace captures
