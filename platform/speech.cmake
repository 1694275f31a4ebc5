# Platform halves of speech and the on-device coach, compiled into
# VelorinPlatform.
list(APPEND VELORIN_PLATFORM_SPEECH_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ollama_model_runtime.h
    ${CMAKE_CURRENT_LIST_DIR}/ollama_model_runtime.cpp)
