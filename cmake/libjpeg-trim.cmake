# Run in libjpeg-turbo's source folder before it is built: switches off, in its
# configuration header, the decoder options the program never asks for (other
# DCT methods, scaled output, merged upsampling, colour quantisation), so the
# library links none of their code. Stops if the header has changed shape.
set(header "jmorecfg.h")
file(READ "${header}" text)
foreach(option DCT_IFAST_SUPPORTED DCT_FLOAT_SUPPORTED IDCT_SCALING_SUPPORTED UPSAMPLE_MERGING_SUPPORTED
               QUANT_1PASS_SUPPORTED QUANT_2PASS_SUPPORTED)
  string(REGEX MATCH "\n#define ${option}[ \t]" found "${text}")
  if(NOT found)
    message(FATAL_ERROR "${header}: no '#define ${option}' to switch off")
  endif()
  string(REPLACE "${found}" "\n#undef  ${option} " text "${text}")
endforeach()
file(WRITE "${header}" "${text}")
