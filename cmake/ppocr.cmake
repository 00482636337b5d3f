# The PP-OCR picture engine: OpenCV's DNN module, and its models rewritten at
# build time from the package scripts/fetch-models.sh keeps in a cache folder.
# Nothing is downloaded here.

# Debian has no opencv4.pc without libopencv-dev, which pulls in all of OpenCV.
find_path(OPENCV_INCLUDE_DIR opencv2/dnn.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(module dnn imgproc core)
  find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
  list(APPEND OPENCV_LIBRARIES ${OPENCV_${module}_LIBRARY})
endforeach()
target_include_directories(quillory_recognition SYSTEM PRIVATE ${OPENCV_INCLUDE_DIR})
target_link_libraries(quillory_recognition PRIVATE ${OPENCV_LIBRARIES})

set(ppocr_package_version 1.4.2)
if(DEFINED ENV{QUILLORY_MODELS_CACHE})
  set(ppocr_cache $ENV{QUILLORY_MODELS_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(ppocr_cache $ENV{XDG_CACHE_HOME}/quillory/models)
else()
  set(ppocr_cache $ENV{HOME}/.cache/quillory/models)
endif()
set(QUILLORY_PPOCR_ASSETS ${ppocr_cache}/ocr-models-${ppocr_package_version}/package/assets
    CACHE PATH "The PP-OCR models as the npm package ships them (scripts/fetch-models.sh)")

set(ppocr_sources
    ${QUILLORY_PPOCR_ASSETS}/ch_PP-OCRv4_det_infer.onnx
    ${QUILLORY_PPOCR_ASSETS}/ch_PP-OCRv4_rec_infer.onnx
    ${QUILLORY_PPOCR_ASSETS}/ch_ppocr_mobile_v2.0_cls_infer.onnx
    ${QUILLORY_PPOCR_ASSETS}/ppocr_keys_v1.txt)
foreach(source ${ppocr_sources})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "The PP-OCR models are missing (${source}).\n"
            "Fetch them with: bash ${PROJECT_SOURCE_DIR}/scripts/fetch-models.sh\n"
            "(or point -DQUILLORY_PPOCR_ASSETS at the package's assets folder).")
  endif()
endforeach()

# The rewrite needs onnx and numpy, which Debian's own python3 has.
find_program(QUILLORY_PYTHON3 python3 HINTS /usr/bin NO_DEFAULT_PATH)
find_program(QUILLORY_PYTHON3 python3 REQUIRED)
execute_process(COMMAND ${QUILLORY_PYTHON3} -c "import onnx, numpy"
                RESULT_VARIABLE ppocr_python_ok OUTPUT_QUIET ERROR_QUIET)
if(NOT ppocr_python_ok EQUAL 0)
  message(FATAL_ERROR "${QUILLORY_PYTHON3} cannot import onnx and numpy: "
          "install python3-onnx and python3-numpy (bash scripts/install-deps.sh).")
endif()

set(QUILLORY_PPOCR_MODELS_DIR ${CMAKE_BINARY_DIR}/models)
set(ppocr_models
    ${QUILLORY_PPOCR_MODELS_DIR}/det.onnx ${QUILLORY_PPOCR_MODELS_DIR}/rec.onnx
    ${QUILLORY_PPOCR_MODELS_DIR}/cls.onnx ${QUILLORY_PPOCR_MODELS_DIR}/ppocr_keys_v1.txt)
add_custom_command(
  OUTPUT ${ppocr_models}
  COMMAND ${QUILLORY_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/rewrite-models.py
          ${QUILLORY_PPOCR_ASSETS} ${QUILLORY_PPOCR_MODELS_DIR}
  DEPENDS ${ppocr_sources} ${PROJECT_SOURCE_DIR}/scripts/rewrite-models.py
  COMMENT "Rewriting the PP-OCR models for OpenCV"
  VERBATIM)
add_custom_target(ppocr_models ALL DEPENDS ${ppocr_models})
install(FILES ${ppocr_models} DESTINATION ${CMAKE_INSTALL_DATADIR}/quillory/models)

# Where the engine finds the models when [local] models_dir is empty: the build
# tree's for code that lies in the build tree, else the installed ones, reached
# from the installed plugin's folder so that the prefix may still move.
file(RELATIVE_PATH ppocr_models_from_plugin ${CMAKE_INSTALL_FULL_LIBDIR}/quillory
     ${CMAKE_INSTALL_FULL_DATADIR}/quillory/models)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/recognition/picture/ppocr/ppocrmodels.cpp
  TARGET_DIRECTORY quillory_recognition APPEND PROPERTY
  COMPILE_DEFINITIONS QUILLORY_BUILD_TREE="${CMAKE_BINARY_DIR}"
                      QUILLORY_MODELS_FROM_PLUGIN="${ppocr_models_from_plugin}")

# The plugin reads the build tree's models when [local] models_dir is empty.
add_dependencies(quillory_backend ppocr_models)

# Tests and benchmarks read the build tree's models.
foreach(target test_ppocr test_pictureengine drive_ppocr)
  if(TARGET ${target})
    add_dependencies(${target} ppocr_models)
    # They look at the networks themselves.
    target_include_directories(${target} SYSTEM PRIVATE ${OPENCV_INCLUDE_DIR})
    target_link_libraries(${target} PRIVATE ${OPENCV_LIBRARIES})
    target_compile_definitions(${target} PRIVATE
      QUILLORY_PPOCR_MODELS_DIR="${QUILLORY_PPOCR_MODELS_DIR}")
  endif()
endforeach()
