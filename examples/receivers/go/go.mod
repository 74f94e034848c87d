module veltor-receiver

go 1.19
