# The guide builder's library (tools/guide_pdf) is linked into this folder's test program.
target_link_libraries(test_guide PRIVATE trv_guide)
