# evaluation tests
